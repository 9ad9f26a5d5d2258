#pragma once
// The windowed program's services: real message boxes, the desktop's shell,
// the windows that ask before a replace and about a certificate. Every
// program with windows (the program, the tests, the benchmarks) calls this
// once its QApplication exists; a test may still install its own over them.

void installWindowServices();
