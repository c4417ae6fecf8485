#pragma once

// QELLIB is built with hidden visibility; everything that forms its public
// interface is marked QEL_API so that it is exported from libQELLIB.so.
#define QEL_API __attribute__((visibility("default")))
