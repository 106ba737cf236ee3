#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config.h"

class QAbstractItemModel;

namespace ostrel {
class Device;
}

// A small configuration as the operator builds it: channel "Line" with controller "ZGK" whose
// inputs 1 and 2 and general tag are published, and channel "Line-2" with controller "Quiet" that
// publishes nothing; both on Ethernet at 127.0.0.1.
void build_sample(ostrel::OpcUAServer& root);
// The first controller of the first channel.
ostrel::Device* first_device(ostrel::OpcUAServer& root);

// Every row of a tree model, depth first, each as its names from the top joined with "/".
QStringList shown_tree(QAbstractItemModel const& model);

// A port that nothing listens on at this moment, on any address.
uint16_t free_port();

// Runs the application's event loop with `act` queued in it; the loop's result, or 42 when
// nothing ended it within 3 s.
int run_loop(std::function<void()> const& act);

// Debug journals on, into a folder that cannot be made: its parent `blocker` is a file. The
// journal settings come back as they were when it goes.
class BlockedJournalFolder {
public:
    explicit BlockedJournalFolder(QString const& blocker);
    ~BlockedJournalFolder();
    BlockedJournalFolder(BlockedJournalFolder const&) = delete;
    BlockedJournalFolder& operator=(BlockedJournalFolder const&) = delete;

    // The journal folder, below the file.
    QString folder() const { return folder_; }

private:
    QString const folder_;
    bool const enabled_before_;
    std::string const folder_before_;
};

// Each test gets a main window over fresh per-user settings and no installed configuration.
class ConfigTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the sample configuration, as the server root saves it, to a file below the test's
    // folder, and returns the path.
    QString write_sample(QString const& name, uint16_t port = 4840);
    QString path(QString const& name) const;
    void make_window();
    // Builds the sample in the window's own tree, as the editing commands would.
    void build_in_window();

    std::unique_ptr<Config> window_;
};
