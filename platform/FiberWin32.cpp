#include <windows.h>

#include <exception>
#include <new>
#include <utility>

#include "platform/Fiber.h"

namespace trv4 {

struct Fiber::State {
    std::function<void()> body;
    void* fiber = nullptr;
    void* caller = nullptr;
    bool done = false;
    std::exception_ptr failure;

    static void WINAPI Entry(void* parameter) {
        auto* self = static_cast<State*>(parameter);
        try {
            self->body();
        } catch (...) {
            self->failure = std::current_exception();
        }
        self->done = true;
        // A fiber's procedure must not return: that would end the thread.
        for (;;) SwitchToFiber(self->caller);
    }
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : state_(new State) {
    state_->body = std::move(body);
    // The system reserves the stack with a guard page of its own.
    state_->fiber =
        CreateFiberEx(0, stackBytes, FIBER_FLAG_FLOAT_SWITCH, &State::Entry, state_.get());
    if (state_->fiber == nullptr) throw std::bad_alloc();
}

Fiber::~Fiber() {
    DeleteFiber(state_->fiber);
}

void Fiber::Resume() {
    State& s = *state_;
    if (s.done) return;
    // The thread becomes a fiber the first time it resumes one, and stays one. Resume is only
    // called from the thread's own stack, so that fiber is the caller (kept here rather than
    // asked of GetCurrentFiber, whose inline segment read GCC 12 takes for an overrun).
    thread_local void* threadFiber = nullptr;
    if (threadFiber == nullptr)
        threadFiber = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
    if (threadFiber == nullptr) throw std::bad_alloc();
    s.caller = threadFiber;
    SwitchToFiber(s.fiber);
    if (s.done && s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
}

void Fiber::StepAside() {
    SwitchToFiber(state_->caller);
}

bool Fiber::Done() const {
    return state_->done;
}

}  // namespace trv4
