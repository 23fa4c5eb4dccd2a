#pragma once

// Low-level traces of the ciphers and the profile reader. They go to standard
// error, never to standard output (which belongs to the command-line tools).
// Traces that show plain or enciphered data are written only when the
// environment has MORAVEL_TRACE=1, so secrets stay out of ordinary output.

// MORAVEL_TRACE is exactly "1".
bool DataTraceEnabled();

// printf to standard error.
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf to standard error, only when DataTraceEnabled().
void DataTracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
