#pragma once

namespace ostrel {

// The result of one receive, as the framings report it and the transmitter journals it.
enum class FrameError {
    Success = 0,
    WriteFailed = 1,
    ReadFailed = 2,
    Timeout = 3,
    BadCRC = 4,
    BadFormat = 5,
    CmdResWriting = 6,
    CmdFailed = 7,
};

}  // namespace ostrel
