#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace login_service {

/// Wall-clock time that, once the service runs, moves only as a steady clock does: a clock set back or
/// forward while the service runs neither makes a wait endless nor clears it. Stamps are its milliseconds.
class ServiceClock {
public:
    using Wall = std::chrono::system_clock;
    using Steady = std::chrono::steady_clock;

    /// A restart's jump of the wall clock past this, either way, is taken as the clock's fault, not time
    /// that passed.
    static constexpr std::chrono::hours kLargestJump{24};

    explicit ServiceClock(std::function<Wall::time_point()> wall = Wall::now,
                          std::function<Steady::time_point()> steady = Steady::now)
        : m_wall(std::move(wall)), m_steady(std::move(steady)), m_startWall(m_wall()),
          m_startSteady(m_steady()) {}

    /// Starts counting from now, given the newest stamp a store holds (0: none); gives how far that store's
    /// stamps must move so that they read as this clock does. Cases:
    ///   the wall clock reads a little after the newest stamp (up to a day): as it reads, nothing moves;
    ///   further after (a clock set forward while stopped, or a long stop): only a day is taken to have
    ///     passed, so nothing is forgotten for a jump (the stamps move forward by the rest);
    ///   a little before (set back up to a day): from the newest stamp, so no wait is cut short;
    ///   further before (a clock corrected after running ahead): as it reads, the stamps moved back.
    std::int64_t startAfter(std::int64_t newest) {
        m_startSteady = m_steady();
        m_startWall = m_wall();
        if (newest == 0) {
            return 0;
        }
        const std::int64_t gap = stampOf(m_startWall) - newest;
        const std::int64_t day = std::chrono::milliseconds(kLargestJump).count();
        if (gap > day) {
            return gap - day;
        }
        if (gap < -day) {
            return gap;
        }
        if (gap < 0) {
            m_startWall = Wall::time_point(std::chrono::milliseconds(newest));
        }
        return 0;
    }

    [[nodiscard]] Wall::time_point now() const {
        return m_startWall + std::chrono::duration_cast<Wall::duration>(m_steady() - m_startSteady);
    }
    [[nodiscard]] std::int64_t stamp() const { return stampOf(now()); }

    static std::int64_t stampOf(Wall::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    }

private:
    std::function<Wall::time_point()> m_wall;
    std::function<Steady::time_point()> m_steady;
    Wall::time_point m_startWall;
    Steady::time_point m_startSteady;
};

} // namespace login_service
