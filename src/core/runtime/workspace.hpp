#pragma once
// Per-thread workspaces: the large buffers of a call, kept by the thread that
// made them from one call to the next, so that a later call of the same size
// neither allocates them nor touches their pages for the first time.
//
// One workspace of each type per thread, made at the thread's first lease of
// it and kept for the thread's life. A forked child keeps the forking thread's
// workspaces (a copy of its memory); each thread of a worker pool has its own.
// A workspace's contents between calls are unspecified: a call writes every
// buffer entry before it reads it, or zeroes it.
#include <cstddef>
#include <optional>

namespace kestrane::core {

// The bytes a workspace may keep after a call. A workspace holding more gives
// its buffers back when the lease ends, so that one large contour does not pin
// its memory for the rest of the thread's life. 32 MB holds the buffers of a
// viscous analysis up to about 800 points (four matrices of (n + wake)^2
// doubles) and of any inviscid one below 2000; a thread pool of a few dozen
// threads then keeps at most about a gigabyte, and on larger contours the
// first touch of the buffers is small against their factorisation, which
// grows with the cube of the count.
inline constexpr std::size_t kWorkspaceCapBytes = std::size_t{32} << 20;

// The calling thread's workspace of type W for the length of one call. W is a
// default-constructible record with a free function
//     std::size_t workspace_bytes(const W&)   // bytes its large buffers hold
// found by argument-dependent lookup. When the lease ends, a workspace holding
// more than kWorkspaceCapBytes is replaced by a fresh one. A lease taken while
// another lease of the same type is held on the thread (a call made from
// within a call, e.g. by a signal handler run between passes) gets a fresh
// workspace of its own, dropped at its end.
template <class W>
class WorkspaceLease {
public:
    WorkspaceLease() {
        Slot& slot = thread_slot();
        if (slot.leased) {
            nested_.emplace();
            workspace_ = &*nested_;
        } else {
            slot.leased = true;
            slot_ = &slot;
            workspace_ = &slot.workspace;
        }
    }
    ~WorkspaceLease() {
        if (slot_ == nullptr) return;
        if (workspace_bytes(slot_->workspace) > kWorkspaceCapBytes) slot_->workspace = W{};
        slot_->leased = false;
    }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;

    W& operator*() const { return *workspace_; }
    W* operator->() const { return workspace_; }

private:
    struct Slot {
        W workspace;
        bool leased = false;
    };
    static Slot& thread_slot() {
        thread_local Slot slot;
        return slot;
    }

    Slot* slot_ = nullptr;
    W* workspace_ = nullptr;
    std::optional<W> nested_;
};

}  // namespace kestrane::core
