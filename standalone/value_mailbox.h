#pragma once
// Parameter values handed from one thread to another without a lock: the writer
// stores the newest value of an id and raises its flag; the reader takes every
// raised flag and its value. Only the newest value of each id arrives, which is
// what a knob or a controller needs. Sized once, before either thread uses it.

#include <atomic>
#include <cstdint>
#include <memory>

namespace velk::standalone {

class ValueMailbox {
public:
    explicit ValueMailbox(std::uint32_t ids)
        : count(ids), values(std::make_unique<std::atomic<double>[]>(ids)),
          pending(std::make_unique<std::atomic<bool>[]>(ids)) {
        for (std::uint32_t i = 0; i < ids; ++i) {
            values[i].store(0.0, std::memory_order_relaxed);
            pending[i].store(false, std::memory_order_relaxed);
        }
    }

    std::uint32_t size() const noexcept { return count; }

    // Writer side; an id outside the mailbox is dropped.
    void post(std::uint32_t id, double value) noexcept {
        if (id >= count)
            return;
        values[id].store(value, std::memory_order_relaxed);
        pending[id].store(true, std::memory_order_release);
        any.store(true, std::memory_order_release);
    }

    // Reader side: calls take(id, value) for every id posted since the last drain.
    template <class Take>
    void drain(Take&& take) noexcept {
        if (!any.exchange(false, std::memory_order_acquire))
            return;
        for (std::uint32_t id = 0; id < count; ++id) {
            if (pending[id].exchange(false, std::memory_order_acquire))
                take(id, values[id].load(std::memory_order_relaxed));
        }
    }

private:
    std::uint32_t count;
    std::unique_ptr<std::atomic<double>[]> values;
    std::unique_ptr<std::atomic<bool>[]> pending;
    std::atomic<bool> any{false};
};

// A single-producer, single-consumer ring of trivially copyable records.
template <class T, std::uint32_t Capacity>
class SpscRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    bool push(const T& item) noexcept {
        const std::uint32_t w = writeIndex.load(std::memory_order_relaxed);
        if (w - readIndex.load(std::memory_order_acquire) >= Capacity)
            return false;
        slots[w & (Capacity - 1)] = item;
        writeIndex.store(w + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& item) noexcept {
        const std::uint32_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return false;
        item = slots[r & (Capacity - 1)];
        readIndex.store(r + 1, std::memory_order_release);
        return true;
    }
    // The oldest record without taking it.
    bool peek(T& item) const noexcept {
        const std::uint32_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return false;
        item = slots[r & (Capacity - 1)];
        return true;
    }

private:
    T slots[Capacity];
    std::atomic<std::uint32_t> writeIndex{0};
    std::atomic<std::uint32_t> readIndex{0};
};

}  // namespace velk::standalone
