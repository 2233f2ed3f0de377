/*
 * Guards a few counters and flags with one mutex and lets callers sleep on one condition variable
 * until the state admits them. Calls pair up, enterFlight with leaveFlight and takeTurn with
 * handBackTurn, but a false answer took nothing and must not be given back. A stop lasts until
 * startGroup.
 */
#include "applications/texturing/records/range_schedule.h"

namespace vm {

void CameraRangeSchedule::startGroup()
{
    std::lock_guard<std::mutex> guard(lock_);
    // The two waiting counts are not reset, as each waiter lowers its own on waking.
    inFlight_ = 0;
    turn_ = 0;
    turnTaken_ = false;
    stopped_ = false;
}

bool CameraRangeSchedule::enterFlight()
{
    std::unique_lock<std::mutex> guard(lock_);
    ++waitingForPlace_;
    changed_.wait(guard, [&] { return stopped_ || inFlight_ < kMaxInFlight; });
    --waitingForPlace_;
    if (stopped_)
        return false;
    ++inFlight_;
    return true;
}

void CameraRangeSchedule::leaveFlight()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (inFlight_ > 0)
            --inFlight_;
    }
    // Ranges wait for places and for turns on the one condition: all of
    // them look.
    changed_.notify_all();
}

bool CameraRangeSchedule::takeTurn(std::uint32_t place)
{
    std::unique_lock<std::mutex> guard(lock_);
    ++waitingForTurn_;
    // turnTaken_ holds off a second caller with the same place.
    changed_.wait(guard, [&] { return stopped_ || (turn_ == place && !turnTaken_); });
    --waitingForTurn_;
    if (stopped_)
        return false;
    turnTaken_ = true;
    return true;
}

void CameraRangeSchedule::handBackTurn()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        turnTaken_ = false;
        // Handing back place 0 makes turn_ 1, which admits takeTurn(1).
        ++turn_;
    }
    changed_.notify_all();
}

void CameraRangeSchedule::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

CameraRangeSchedule::Snapshot CameraRangeSchedule::snapshot() const
{
    std::lock_guard<std::mutex> guard(lock_);
    Snapshot s;
    s.inFlight = inFlight_;
    s.turn = turn_;
    s.turnTaken = turnTaken_;
    s.stopped = stopped_;
    s.waitingForPlace = waitingForPlace_;
    s.waitingForTurn = waitingForTurn_;
    return s;
}

} // namespace vm
