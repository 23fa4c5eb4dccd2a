#pragma once

// The process-wide logger. Callers fetch it afresh for every statement and
// compare the threshold before anything is formatted (MORAVEL_LOG does both).

class CLogger
{
public:
    virtual ~CLogger() = default;

    // The current threshold: a statement is written when this is <= its level.
    virtual int GetLevel() const = 0;

    // source: the calling file's own name; function: the qualified name of the
    // calling function (a full signature is cut down to it).
    virtual void Write(const char* source, int line, int level, const char* function,
                       const char* format, ...) __attribute__((format(printf, 6, 7))) = 0;
};

// Never null.
CLogger* GetLogInstance();

// Levels: 1 progress, 2 a failed step, 3 a failed device job.
#define MORAVEL_LOG(level, ...)                                                                    \
    do {                                                                                           \
        if (GetLogInstance()->GetLevel() <= (level)) {                                             \
            GetLogInstance()->Write(__FILE_NAME__, __LINE__, (level), __PRETTY_FUNCTION__,         \
                                    __VA_ARGS__);                                                  \
        }                                                                                          \
    } while (0)

// The same with the function name given, for statements whose name the log
// readers know from elsewhere (the run's "CMoravelDlg::SetV3Content").
#define MORAVEL_LOG_FN(level, function, ...)                                                       \
    do {                                                                                           \
        if (GetLogInstance()->GetLevel() <= (level)) {                                             \
            GetLogInstance()->Write(__FILE_NAME__, __LINE__, (level), (function), __VA_ARGS__);    \
        }                                                                                          \
    } while (0)
