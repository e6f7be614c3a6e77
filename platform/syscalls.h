// The system calls under the door's files, behind one table so that a test
// can make the n-th call of a kind fail (once, or from then on) with the
// errno it names, as a full disk or a failing drive would. EINTR is retried
// here and nowhere else. Used by files.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace sys {

enum class Call { Open, Read, Write, Fsync, Close, Rename, Unlink, Ftruncate, Lseek, Fstat, Any };

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* buffer, size_t count);  // one call: may write less
int Fsync(int fd);
int Close(int fd);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Ftruncate(int fd, off_t length);
off_t Lseek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat& st);

// ---- for tests ------------------------------------------------------------
// From now on the n-th call (counted from 1) of `call` (Any: of every kind
// together) fails with `err` without reaching the system; with
// `persistent`, every call after it fails too. The counts start again.
void TestFailCall(Call call, int n, int err, bool persistent = false);
// No more failures; the counts start again.
void TestClearFaults();
// Calls of `call` (Any: all) since the last TestFailCall/TestClearFaults.
int TestCallCount(Call call);
// True once an armed failure has fired.
bool TestFaultFired();

}  // namespace sys
