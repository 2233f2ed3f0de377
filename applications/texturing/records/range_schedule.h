// The order of the camera ranges of one texturing group: at most two
// ranges between their entry and their hand-back ("in flight"), and the
// loaded ranges applied one at a time in chain order.
//
// Both rules are counts kept under one lock. A range enters flight only
// while fewer than two fly, so a third range never occupies a worker of
// the group's pool while the two before it wait for their turn: with the
// workers all holding ranges, the range whose turn it is would find none
// for its apply task. A range takes its turn only when the turn number
// equals its place in the chain; the number rises by one at each
// hand-back, so a range loaded before an earlier one waits, and every
// record gets its cameras in chain order.
//
// A range that fails stops the group: every range waiting for a place or
// a turn is woken and told to stand down, and none enters or takes a turn
// until the next group starts. Places and turns already taken are still
// given back.
//
// Threads: every operation from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vm {

class CameraRangeSchedule {
public:
    static constexpr std::uint32_t kMaxInFlight = 2;

    // What the schedule holds at one moment, for checks and tests.
    struct Snapshot {
        std::uint32_t inFlight = 0;
        std::uint32_t turn = 0; // the place in the chain that applies next
        bool turnTaken = false;
        bool stopped = false;
        std::uint32_t waitingForPlace = 0;
        std::uint32_t waitingForTurn = 0;
    };

    CameraRangeSchedule() = default;
    CameraRangeSchedule(const CameraRangeSchedule&) = delete;
    CameraRangeSchedule& operator=(const CameraRangeSchedule&) = delete;

    // A new group: nothing in flight, turn 0 free, not stopped. Called
    // only while no range of the previous group runs.
    void startGroup();

    // Waits for a place in flight and takes it; false, with nothing taken,
    // once the group is stopped.
    [[nodiscard]] bool enterFlight();
    // Gives a place back and wakes a range waiting for one.
    void leaveFlight();

    // Waits until the turn comes to `place` and takes it; false, with
    // nothing taken, once the group is stopped.
    [[nodiscard]] bool takeTurn(std::uint32_t place);
    // Ends the turn taken: the next place of the chain may apply.
    void handBackTurn();

    // Stops the group and wakes every waiting range.
    void stop();

    Snapshot snapshot() const;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::uint32_t inFlight_ = 0;
    std::uint32_t turn_ = 0;
    bool turnTaken_ = false;
    bool stopped_ = false;
    std::uint32_t waitingForPlace_ = 0;
    std::uint32_t waitingForTurn_ = 0;
};

} // namespace vm
