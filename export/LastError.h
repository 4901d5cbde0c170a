// The running result of the export being called: every export sets it to
// KEY_OK when it starts, stores each step's result in it and returns it.
// Nothing outside the call reads it, so each thread has its own: two
// threads in the library at once each return their own call's result.
#pragma once

#include "platform/ThreadLocal.h"

extern KAVO_THREAD_LOCAL int LastError;
