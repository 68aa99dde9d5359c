/*
 * Streams support-bundle members into a gzip-compressed pax tar file through libarchive, over a
 * descriptor the writer opens itself. The constructor sets up the filter, the format and the
 * descriptor; add writes one header and its data; finish closes the archive and syncs the file.
 * Every failure throws, and the destructor releases whatever finish has not.
 */
#include "host/archive/tar_gz_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "host/commands/system_error.h"

namespace vx::cli {

TarGzWriter::TarGzWriter(const std::filesystem::path& file) : file_(file) {
  // O_TRUNC empties an existing file, but that file keeps its own mode; 0600 applies only when the
  // file is created.
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw std::runtime_error("Die Datei " + file.string() +
                             " kann nicht angelegt werden: " + host::system_error_text(errno));
  archive_ = archive_write_new();
  // The gzip filter and the format must both be set before archive_write_open_fd, which starts
  // writing to the descriptor.
  if (!archive_ || archive_write_add_filter_gzip(archive_) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(archive_) != ARCHIVE_OK ||
      archive_write_open_fd(archive_, fd_) != ARCHIVE_OK)
    fail("anlegen");
}

TarGzWriter::~TarGzWriter() {
  if (archive_) archive_write_free(archive_);
  if (fd_ >= 0) ::close(fd_);
}

void TarGzWriter::fail(const std::string& what) {
  // archive_error_string can be null even for a valid handle; both cases give "unbekannter
  // Fehler".
  std::string reason =
      archive_ && archive_error_string(archive_) ? archive_error_string(archive_) : "unbekannter Fehler";
  throw std::runtime_error("Das Archiv " + file_.string() + " kann nicht " + what + " werden: " + reason);
}

void TarGzWriter::add(const std::string& name, std::string_view content) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname_utf8(entry, name.c_str());
  // The size is set before the header is written, because the tar header records it ahead of the
  // data.
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0600);
  // Each member gets the time at which it is added, with zero nanoseconds.
  archive_entry_set_mtime(entry, std::time(nullptr), 0);
  const bool ok =
      archive_write_header(archive_, entry) == ARCHIVE_OK &&
      archive_write_data(archive_, content.data(), content.size()) == static_cast<la_ssize_t>(content.size());
  // The entry is freed before fail throws, so it is released on both paths.
  archive_entry_free(entry);
  if (!ok) fail("geschrieben");
}

void TarGzWriter::finish() {
  // Closing writes the end of the tar and the gzip trailer; when it fails, archive_ is still set,
  // and the destructor frees it.
  if (archive_write_close(archive_) != ARCHIVE_OK) fail("abgeschlossen");
  archive_write_free(archive_);
  // Cleared, so the destructor does not free the archive a second time.
  archive_ = nullptr;
  // fsync puts the bytes on disk before the descriptor is closed.
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    // After either failure the descriptor is treated as given up, and the destructor does not
    // touch it.
    fd_ = -1;
    throw std::runtime_error("Das Archiv " + file_.string() +
                             " kann nicht geschrieben werden: " + host::system_error_text(errno));
  }
  fd_ = -1;
}

}  // namespace vx::cli
