// SPDX-License-Identifier: BSD-2-Clause
// Opens the device, lets its descriptor go in a way the program chooses,
// then writes a line to an ordinary file that gets the same number; opens
// and closes the device once more at the end. Prints what the file holds;
// exits 1 when that is not the line.
//
//   reused_fd fclose|close_range|closefrom|dup2|syscall FILE
//   reused_fd own FILE    the file put at descriptor 200 (the emulator's
//                         log) while the device is played
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static const char line[] = "the program's own line\n";

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: reused_fd fclose|close_range|closefrom|dup2|syscall|own FILE\n");
    return 2;
  }
  const char* how = argv[1];
  const char* path = argv[2];
  const int dsp = open("/dev/dsp", O_WRONLY);
  if (dsp < 0) {
    perror("/dev/dsp");
    return 1;
  }
  int fd = -1;
  if (strcmp(how, "own") == 0) {
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fd = dup2(file, 200);
    close(file);
    unsigned char silence[100];
    memset(silence, 0x80, sizeof silence);
    if (write(dsp, silence, sizeof silence) != (ssize_t)sizeof silence || close(dsp) != 0) return 1;
  } else if (strcmp(how, "dup2") == 0) {
    // The file's descriptor put at the device's number.
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fd = dup2(file, dsp);
    close(file);
  } else {
    if (strcmp(how, "fclose") == 0)
      fclose(fdopen(dsp, "w"));
    else if (strcmp(how, "close_range") == 0)
      close_range((unsigned)dsp, (unsigned)dsp, 0);
    else if (strcmp(how, "closefrom") == 0)
      closefrom(dsp);
    else if (strcmp(how, "syscall") == 0)
      syscall(SYS_close, dsp);
    else
      return 2;
    // The syscall case opens without the C library too, past anything
    // that could tell the emulator.
    fd = strcmp(how, "syscall") == 0 ? (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                     : open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const int wanted = strcmp(how, "own") == 0 ? 200 : dsp;
  if (fd != wanted) {
    fprintf(stderr, "the file got descriptor %d, not %d\n", fd, wanted);
    return 1;
  }
  const ssize_t written = write(fd, line, strlen(line));
  close(fd);
  char held[256] = {0};
  const int check = open(path, O_RDONLY);
  const ssize_t got = check < 0 ? -1 : read(check, held, sizeof held - 1);
  if (check >= 0) close(check);
  printf("write=%zd file holds %zd bytes\n", written, got);
  const int again = open("/dev/dsp", O_WRONLY);
  if (again < 0 || close(again) != 0) return 1;
  return got != (ssize_t)strlen(line) || strcmp(held, line) != 0;
}
