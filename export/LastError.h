// The running result of the export being called: every export sets it to
// KEY_OK when it starts, stores each step's result in it and returns it.
// One process-wide value, unguarded: the exports are used from one thread
// at a time.
#pragma once

extern int LastError;
