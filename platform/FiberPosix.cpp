#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/Fiber.h"
#include "platform/FiberSanitizers.h"

namespace trv4 {

namespace sanitizers = fiber_sanitizers;
namespace fcontext = boost::context::detail;

namespace {

// Stacks of ended fibers, kept for the next ones: mapping and unmapping one per reading costs
// the whole process a flush of its address translations each time.
class StackCache {
public:
    static constexpr std::size_t kKept = 1024;

    void* Take(std::size_t size) {
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it)
            if (it->second == size) {
                void* mapping = it->first;
                free_.erase(it);
                return mapping;
            }
        return nullptr;
    }
    // False when the cache is full: the caller unmaps it.
    bool Keep(void* mapping, std::size_t size) {
        std::lock_guard lock(mutex_);
        if (free_.size() >= kKept) return false;
        free_.emplace_back(mapping, size);
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<void*, std::size_t>> free_;
};

StackCache& Stacks() {
    static StackCache* stacks = new StackCache;  // never destroyed: fibers may end at exit
    return *stacks;
}

}  // namespace

// Boost.Context's switch saves and restores registers only: ucontext's also sets the signal
// mask, a system call each way, and a reading switches a few times for every segment it gets.
struct Fiber::State {
    std::function<void()> body;
    fcontext::fcontext_t fiber = nullptr;   // where the body is to go on
    fcontext::fcontext_t caller = nullptr;  // where its resumer waits, while it runs
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    const void* stackBottom = nullptr;
    std::size_t stackSize = 0;
    bool done = false;
    std::exception_ptr failure;
    // For the sanitizers: the resumer's stack, and each side's fake stack across a switch.
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
    void* callerFake = nullptr;
    void* fiberFake = nullptr;
    void* tsanFiber = nullptr;
    void* tsanCaller = nullptr;

    static void Entry(fcontext::transfer_t from) {
        auto* self = static_cast<State*>(from.data);
        self->caller = from.fctx;
        sanitizers::FinishSwitch(nullptr, &self->callerBottom, &self->callerSize);
        try {
            self->body();
        } catch (...) {
            self->failure = std::current_exception();
        }
        self->done = true;
        // This stack is not come back to.
        sanitizers::StartSwitch(nullptr, self->callerBottom, self->callerSize);
        sanitizers::SwitchTo(self->tsanCaller);
        fcontext::jump_fcontext(self->caller, nullptr);
    }
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : state_(new State) {
    State& s = *state_;
    s.body = std::move(body);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // A sanitizer's frames are several times larger.
    stackBytes *= sanitizers::kStackFactor;
    s.stackSize = (stackBytes + page - 1) / page * page;
    s.mappingSize = s.stackSize + page;
    s.mapping = Stacks().Take(s.mappingSize);
    if (s.mapping == nullptr) {
        s.mapping = mmap(nullptr, s.mappingSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (s.mapping == MAP_FAILED) throw std::bad_alloc();
        // The stack grows down: an overflow meets the page below it and faults.
        mprotect(s.mapping, page, PROT_NONE);
    }
    s.stackBottom = static_cast<char*>(s.mapping) + page;
    sanitizers::Unpoison(const_cast<void*>(s.stackBottom), s.stackSize);
    // The stack's top: it grows down from there.
    s.fiber = fcontext::make_fcontext(static_cast<char*>(s.mapping) + s.mappingSize, s.stackSize,
                                      &State::Entry);
    s.tsanFiber = sanitizers::Create();
}

Fiber::~Fiber() {
    if (state_->tsanFiber != nullptr) sanitizers::Destroy(state_->tsanFiber);
    if (!Stacks().Keep(state_->mapping, state_->mappingSize))
        munmap(state_->mapping, state_->mappingSize);
}

void Fiber::Resume() {
    State& s = *state_;
    if (s.done) return;
    s.tsanCaller = sanitizers::Current();
    sanitizers::StartSwitch(&s.callerFake, s.stackBottom, s.stackSize);
    sanitizers::SwitchTo(s.tsanFiber);
    s.fiber = fcontext::jump_fcontext(s.fiber, &s).fctx;
    sanitizers::FinishSwitch(s.callerFake, nullptr, nullptr);
    if (s.done && s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
}

void Fiber::StepAside() {
    State& s = *state_;
    sanitizers::StartSwitch(&s.fiberFake, s.callerBottom, s.callerSize);
    sanitizers::SwitchTo(s.tsanCaller);
    s.caller = fcontext::jump_fcontext(s.caller, nullptr).fctx;
    sanitizers::FinishSwitch(s.fiberFake, &s.callerBottom, &s.callerSize);
}

bool Fiber::Done() const {
    return state_->done;
}

}  // namespace trv4
