// Work cut into tasks that several threads may share (the inverse BWT of one
// large block).
#pragma once

#include <cstdint>
#include <functional>

namespace unqbz {

// Runs task(0) .. task(count - 1) on the calling thread and on whatever
// helper threads are free, and returns once every task has finished; what the
// tasks wrote is then visible to the caller. Tasks run in any order and at
// the same time, so each must touch data of its own.
class TaskRunner {
public:
    // Threads that may take part at once, the caller included (at least 1).
    virtual uint32_t width() const = 0;
    virtual void run(uint32_t count, const std::function<void(uint32_t)>& task) = 0;

protected:
    ~TaskRunner() = default;
};

}  // namespace unqbz
