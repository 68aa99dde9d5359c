/* The floor of a one-shot command that reads a file: a C program that opens the file, reads it
 * whole and writes it to stdout, nothing else. invoke_read_bench runs it beside
 * `velantrix-bridge invoke read_gdt_file`. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    if (write(1, buffer, (size_t)n) != n) return 1;
  close(fd);
  return n < 0;
}
