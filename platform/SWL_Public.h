#pragma once

#include <sys/socket.h>

// Thin socket primitives: the only place the network layer touches the
// socket calls. Every socket made here is non-blocking with address reuse on.
// Results are plain integers; the error of a failed call is SWL_GetLastError()
// (errno). No call ever raises SIGPIPE.

using SWL_SOCKET = int;
constexpr SWL_SOCKET SWL_INVALID_SOCKET = -1;

// Counted start: 0, or -1 when the start fails (the count is then left
// alone). There is nothing to start on Linux, so it always succeeds.
int SWL_Startup();
// 0 when the count is 0 (nothing done); otherwise lowers the count; 0 / -1.
int SWL_Cleanup();

// socket(), then SO_REUSEADDR and non-blocking mode. Socket or -1.
SWL_SOCKET SWL_CreateSocket(int family, int type, int protocol);

// bind(). 0 / -1.
int SWL_Bind(SWL_SOCKET sock, const sockaddr* address, socklen_t length);

// connect() on a non-blocking socket. 0 when connected, already connected or
// still in progress (EINPROGRESS, EALREADY, EAGAIN); -1 for any other error,
// which stays in errno. The outcome is learnt later from SWL_Select and
// SWL_ConnectResult.
int SWL_ConnectStart(SWL_SOCKET sock, const sockaddr* address, socklen_t length);

// 0 when a connect started by SWL_ConnectStart has completed, -1 when it
// failed or has not completed (errno holds the reason).
int SWL_ConnectResult(SWL_SOCKET sock);

// Waits for one socket to become readable and/or writable. waitMs < 0: no
// limit. Number of ready sockets (0 or 1), 0 on time-out, -1 on error. A
// socket with a pending error counts as ready.
int SWL_Select(SWL_SOCKET sock, bool wantRead, bool wantWrite, int waitMs);
// SWL_Select that also ends, with -2 (errno ECANCELED), once abortFd is
// readable; abortFd -1 waits as SWL_Select.
int SWL_SelectOrAbort(SWL_SOCKET sock, bool wantRead, bool wantWrite, int waitMs, int abortFd);

// One send (never SIGPIPE). Bytes sent or -1.
int SWL_Send(SWL_SOCKET sock, const void* data, int length);

// One recv. Bytes received, 0 when the peer closed, -1 on error.
int SWL_Recv(SWL_SOCKET sock, void* buffer, int size);

// Turns Nagle's delay off (TCP_NODELAY) for a socket that writes whole
// messages. 0 / -1 (also -1 for a socket that is not TCP).
int SWL_SetNoDelay(SWL_SOCKET sock);

// Caps the bytes a TCP socket keeps queued but not yet sent
// (TCP_NOTSENT_LOWAT): a send takes no more once that many wait, and the
// socket reads as writable again only below it. 0 / -1.
int SWL_SetUnsentLimit(SWL_SOCKET sock, int bytes);

// shutdown(); how is SHUT_RD, SHUT_WR or SHUT_RDWR. 0 / -1.
int SWL_Shutdown(SWL_SOCKET sock, int how);

// close(). 0 / -1.
int SWL_CloseSocketEx(SWL_SOCKET sock);

// close(), then sets the caller's handle to -1 (also when close fails).
// 0 / -1; a handle of -1 gives -1 without a call.
int SWL_CloseSocket(SWL_SOCKET& sock);

// The last call failed only because it would have blocked.
bool SWL_WouldBlock();

// The error of the last failed call of this thread (errno).
int SWL_GetLastError();
