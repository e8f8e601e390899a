// Descriptors 0, 1 and 2 of the tool.
#pragma once

namespace tarvex_cli {

// Opens /dev/null on each of descriptors 0 to 2 that is closed. Started
// with one of them closed, the tool would get that number for the next file
// it opens; the engine never takes 0 to 2 as a file handle (they are its
// free-slot mark and the standard streams), and printing to a stream that
// had become a table would write into the table.
void keep_standard_descriptors_open();

}  // namespace tarvex_cli
