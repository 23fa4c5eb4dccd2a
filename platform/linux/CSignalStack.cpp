#include "CSignalStack.h"

#include <algorithm>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

CSignalStack::CSignalStack()
{
    const long minimum = sysconf(_SC_SIGSTKSZ);
    m_size = std::max(SIZE, minimum > 0 ? static_cast<std::size_t>(minimum) : std::size_t{0});
    // Pages are only taken when a signal uses them, so a thousand idle
    // threads cost address space, not memory.
    void* memory = mmap(nullptr, m_size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    m_memory = memory;
    stack_t stack{};
    stack.ss_sp = m_memory;
    stack.ss_size = m_size;
    if (sigaltstack(&stack, &m_previous) != 0) {
        munmap(m_memory, m_size);
        m_memory = nullptr;
        return;
    }
    m_installed = true;
}

CSignalStack::~CSignalStack()
{
    if (m_installed) {
        stack_t previous = m_previous;
        // A stack that was off stays off; the flags of the query are not
        // flags sigaltstack accepts.
        if (previous.ss_flags & SS_DISABLE) {
            previous = stack_t{};
            previous.ss_flags = SS_DISABLE;
        } else {
            previous.ss_flags = 0;
        }
        sigaltstack(&previous, nullptr);
    }
    if (m_memory != nullptr) {
        munmap(m_memory, m_size);
    }
}
