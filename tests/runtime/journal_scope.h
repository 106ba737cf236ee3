#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "temp_dir.h"

// Journals switched on in a fresh temporary directory for one test; the defaults come back and
// the directory goes away afterwards.
class JournalScope {
public:
    JournalScope() : folder_("ostrel-log"), dir(folder_.path) {
        saved_dir_ = Log::default_save_path_;
        Log::default_save_path_ = dir;
        Log::enabled_ = true;
    }
    ~JournalScope() {
        Log::stop();
        Log::enabled_ = false;
        Log::default_save_path_ = saved_dir_;
        Log::max_file_size_ = Log::kDefaultMaxFileSize;
        Log::max_full_size_ = Log::kDefaultMaxFullSize;
        Log::files_check_timeout_sec_ = Log::kDefaultFilesCheckTimeoutSec;
    }
    JournalScope(const JournalScope&) = delete;
    JournalScope& operator=(const JournalScope&) = delete;

    // The lines of a journal file without their time stamps ("dd.mm.yyyy hh:mm:ss:mmm ").
    static std::vector<std::string> texts_of(const std::filesystem::path& file) {
        std::vector<std::string> result;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line.size() > kStampLength ? line.substr(kStampLength) : line);
        }
        return result;
    }
    std::vector<std::string> texts(const std::string& file_name) const {
        return texts_of(dir / file_name);
    }

    static constexpr size_t kStampLength = 24;

private:
    TempDir folder_;

public:
    std::filesystem::path const dir;

private:
    std::filesystem::path saved_dir_;
};
