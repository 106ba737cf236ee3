#include "runtime/io_thread.h"

namespace ostrel {

IoThread::IoThread()
    : work_(boost::asio::make_work_guard(io_)), thread_([this] {
          // A handler that throws would end the thread and leave its links waiting: the links'
          // handlers raise nothing, and anything else is dropped so that the context runs on.
          for (;;) {
              try {
                  io_.run();
                  return;
              } catch (...) {
              }
          }
      }) {}

IoThread::~IoThread() {
    halt();
}

void IoThread::halt() {
    if (halted_)
        return;
    work_.reset();
    io_.stop();
    thread_.join();
    halted_ = true;
}

}  // namespace ostrel
