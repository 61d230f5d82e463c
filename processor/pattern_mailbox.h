#pragma once
// Patterns, and the sequencer settings of a restored state, on their way from the
// user-interface side (the controller's messages, setState) to the audio thread.
// Writers take turns on a mutex the audio thread never touches; the audio thread
// copies the bank under a sequence count and, when a writer was at work, tries
// again at the next block: it only ever sees whole patterns, and never waits.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "pattern/pattern.h"
#include "pattern/pattern_codec.h"

namespace velk {

class PatternMailbox {
public:
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

    PatternMailbox() {
        written = factoryBank();
        for (int i = 0; i < kBankPatterns; ++i) writeWords(i, written[static_cast<std::size_t>(i)]);
    }

    //--- any thread but the audio thread

    void storePattern(int index, const Pattern& pattern) noexcept {
        if (index < 0 || index >= kBankPatterns || !validPattern(pattern)) return;
        const std::lock_guard<std::mutex> turn(writers);
        const std::uint32_t s = seq.load(std::memory_order_relaxed);
        seq.store(s + 1, std::memory_order_relaxed);
        written[static_cast<std::size_t>(index)] = pattern;
        writeWords(index, pattern);
        seq.store(s + 2, std::memory_order_release);
        changed.store(true, std::memory_order_seq_cst);
    }

    // A restored state: the whole bank and the settings, in one turn.
    void storeState(const SeqState& state) noexcept {
        const std::lock_guard<std::mutex> turn(writers);
        const std::uint32_t s = seq.load(std::memory_order_relaxed);
        seq.store(s + 1, std::memory_order_relaxed);
        written = state.bank;
        for (int i = 0; i < kBankPatterns; ++i) writeWords(i, state.bank[static_cast<std::size_t>(i)]);
        for (std::size_t i = 0; i < settings.size(); ++i)
            settings[i].store(state.settings[i], std::memory_order_release);
        settingsGeneration.store(settingsGeneration.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_release);
        seq.store(s + 2, std::memory_order_release);
        changed.store(true, std::memory_order_seq_cst);
    }

    // The bank as last written: what the processor saves.
    Bank bank() const {
        const std::lock_guard<std::mutex> turn(writers);
        return written;
    }

    //--- audio thread

    enum class Take { nothing, bank, bankAndSettings };

    // The bank (and the settings, when a state brought new ones) if anything changed
    // since the last take and no writer is at work.
    Take take(Bank& bankOut, SeqSettings& settingsOut) noexcept {
        if (!changed.exchange(false, std::memory_order_seq_cst)) return Take::nothing;
        const std::uint32_t before = seq.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            Bank read;
            for (int i = 0; i < kBankPatterns; ++i) read[static_cast<std::size_t>(i)] = readWords(i);
            SeqSettings s{};
            for (std::size_t i = 0; i < s.size(); ++i) s[i] = settings[i].load(std::memory_order_acquire);
            const std::uint32_t generation = settingsGeneration.load(std::memory_order_acquire);
            if (seq.load(std::memory_order_relaxed) == before) {
                bankOut = read;
                if (generation == seenGeneration) return Take::bank;
                seenGeneration = generation;
                settingsOut = s;
                return Take::bankAndSettings;
            }
        }
        changed.store(true, std::memory_order_relaxed);  // a writer is at work: next block
        return Take::nothing;
    }

private:
    static constexpr int kWordsPerPattern = 1 + kPatternSteps;

    static std::uint32_t wordOf(const Step& s) noexcept {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s.key)) |
               (static_cast<std::uint32_t>(s.octave + 2) << 8) |
               (static_cast<std::uint32_t>(s.gate) << 16) |
               (static_cast<std::uint32_t>((s.accent ? 1 : 0) | (s.slide ? 2 : 0)) << 24);
    }
    static Step stepOf(std::uint32_t w) noexcept {
        Step s;
        s.key = static_cast<std::int8_t>(w & 0xff);
        s.octave = static_cast<std::int8_t>(static_cast<int>((w >> 8) & 0xff) - 2);
        s.gate = static_cast<StepGate>((w >> 16) & 0xff);
        s.accent = ((w >> 24) & 1) != 0;
        s.slide = ((w >> 24) & 2) != 0;
        return s;
    }

    void writeWords(int index, const Pattern& p) noexcept {
        auto* w = &words[static_cast<std::size_t>(index * kWordsPerPattern)];
        w[0].store(static_cast<std::uint32_t>(p.length), std::memory_order_release);
        for (int i = 0; i < kPatternSteps; ++i)
            w[1 + i].store(wordOf(p.steps[static_cast<std::size_t>(i)]), std::memory_order_release);
    }
    Pattern readWords(int index) const noexcept {
        const auto* w = &words[static_cast<std::size_t>(index * kWordsPerPattern)];
        Pattern p;
        p.length = static_cast<int>(w[0].load(std::memory_order_acquire));
        for (int i = 0; i < kPatternSteps; ++i)
            p.steps[static_cast<std::size_t>(i)] = stepOf(w[1 + i].load(std::memory_order_acquire));
        return p;
    }

    mutable std::mutex writers;  // never taken on the audio thread
    Bank written{};              // under writers
    std::atomic<std::uint32_t> seq{0};
    std::array<std::atomic<std::uint32_t>, kBankPatterns * kWordsPerPattern> words{};
    std::array<std::atomic<double>, kSeqSettingCount> settings{};
    std::atomic<std::uint32_t> settingsGeneration{0};
    std::atomic<bool> changed{false};
    std::uint32_t seenGeneration = 0;  // audio thread only
};

}  // namespace velk
