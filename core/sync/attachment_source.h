#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace vx::core {

// An attachment could not be opened or read. The message is the operator's text: the system's
// error text ("No such file or directory (os error 2)") or a German explanation.
class AttachmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One attachment opened for reading.
class AttachmentFile {
 public:
  virtual ~AttachmentFile() = default;
  // The file's size when it was opened. Readers take no more than this many bytes, so a file
  // that grows meanwhile yields the state it was opened in.
  virtual std::uint64_t size() const = 0;
  // Reads up to `out.size()` bytes at `offset` and returns their number: fewer than asked is no
  // end, 0 is (the file ends there now). Throws AttachmentError. Blocks the calling thread; one
  // thread at a time, any thread.
  virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// The import's way to the files a record names as attachments (fields 6302 and 6305): opened by
// path and read piece by piece, so an attachment of any size never sits in memory whole.
//
// open() takes a regular file only, following symbolic links; a directory fails with the
// system's text for a directory, a FIFO, socket or device with the system's text for an
// operation that is not supported (a FIFO without a writer is refused at once, never waited
// for; /dev/zero never ends). Other failures carry the system's error text. It blocks the
// calling thread (a network file system may be slow): the core runs it on a worker, never on
// the core thread. Implementations are safe to call from several threads.
class AttachmentSource {
 public:
  virtual ~AttachmentSource() = default;
  // Throws AttachmentError.
  virtual std::unique_ptr<AttachmentFile> open(const std::string& path) = 0;
};

}  // namespace vx::core
