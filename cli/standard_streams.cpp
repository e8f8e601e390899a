#include "standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarvex_cli {

void keep_standard_descriptors_open() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != descriptor && opened > 2) close(opened);
  }
}

}  // namespace tarvex_cli
