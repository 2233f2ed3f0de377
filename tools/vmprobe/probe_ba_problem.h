// The text problem file of `vmprobe ba-run`: cameras, one error metric for
// every track, points with their observations. Parsed whole from memory and
// checked before anything is allocated: every count against a fixed limit
// and against what the rest of the text can hold, every index, model code
// and metric. Kept apart from the command so the fuzz target reaches it.
//
//   vmba 1
//   cameras N
//   camera CODE FLAGS L r00 .. r22 t0 t1 t2 f cx cy a s k1 k2 k3 k4 p1 p2
//   sensors S              (optional, with the mounts that follow)
//   sensor r00 .. r22 t0 t1 t2              (S lines)
//   mounts M
//   mount CAM MASTER SENSOR                 (M lines)
//   depths N               (optional)
//   depth CAM WD K d0 .. dK-1               (N lines, CAM a depth model)
//   metric M T
//   points P
//   point FIXED X Y Z W K
//   obs CAM x y [I]        (K lines after each point; I the depth index)
//   position CAM M T Px Py Pz wx wy wz      (any number of camera priors)
//   orientation CAM M T q00 .. q22 w
//   end
//
// The pose-set file of `vmprobe ba-poseset`, read the same way:
//
//   vmposeset 1
//   kind similarity|rigid
//   metric M T
//   start r00 .. r22 t0 t1 t2 s
//   cameras N              (N camera lines as above)
//   set1 K1                (K1 lines item X Y Z W CAM x y)
//   set2 K2
//   priors Q               (Q lines prior CAM Px Py Pz wx wy wz)
//   end
#pragma once

#include "applications/bundle/records/bundle_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxBaCameras = 100000;
inline constexpr std::uint32_t kMaxBaPoints = 10000000;
inline constexpr std::uint32_t kMaxBaTrack = 100000;
inline constexpr std::uint64_t kMaxBaObservations = 100000000;
inline constexpr std::uint64_t kMaxBaPoseSetItems = 10000000;
// The largest problem or pose-set file read.
inline constexpr std::uint64_t kMaxBaTextBytes = std::uint64_t(1) << 32;

struct BaCamera {
    std::uint32_t code;
    std::uint32_t flags;
    double residualScale;
    double rotation[9];
    double translation[3];
    double intrinsics[11];
};

// A rig sensor's pose relative to its master, shared by the cameras
// mounted through it.
struct BaSensor {
    double rotation[9];
    double translation[3];
};

// CAM (a rig-mounted code, mounted once) on MASTER (an earlier camera)
// through sensor SENSOR.
struct BaMount {
    std::uint32_t camera;
    std::uint32_t master;
    std::uint32_t sensor;
};

struct BaObservation {
    std::uint32_t camera;
    float x, y;
    std::uint32_t depthIndex = vm::kNoDepthIndex; // absent: no measured depth
};

// The measured depths of one depth camera and their weight.
struct BaDepths {
    std::uint32_t camera;
    double weight;
    std::vector<float> values;
};

struct BaPoint {
    bool fixed;
    double coordinates[4];
    std::uint64_t firstObservation;
    std::uint32_t observationCount;
};

// A prior on one camera's pose with its own error metric: a centre P with
// per-axis weights, or a rotation Q (world to camera, row-major) with one
// weight.
struct BaPrior {
    bool orientation;
    std::uint32_t camera;
    std::uint32_t metric;
    float threshold;
    double values[9]; // P (3) or Q (9)
    double weights[3]; // wx wy wz, or w in weights[0]
};

struct BaProblem {
    std::vector<BaCamera> cameras;
    bool rig = false; // a sensors and mounts section was read
    std::vector<BaSensor> sensors;
    std::vector<BaMount> mounts;
    bool depthsGiven = false; // a depths section was read
    std::vector<BaDepths> depths;
    std::uint32_t metric = 0;
    float threshold = 0.0f;
    std::vector<BaPoint> points;
    std::vector<BaObservation> observations;
    std::vector<BaPrior> priors;
};

// Parses `text`; false with the 1-based line and a static reason for input
// that does not follow the format (a model code without a descriptor, a
// metric outside 0..6, a camera index outside the cameras, a missing field, a count beyond
// its limit or beyond what the remaining text can hold, a non-finite number;
// a mount of a camera that is not rig-mounted, mounted twice, on a master
// that is not earlier or through a sensor out of range; a depth record of a
// camera out of range, of a camera that is not a depth model or of one that
// has one already, a depth value not finite as a float, a depth index that
// is not a decimal 32-bit count). A mounted camera's
// pose becomes its sensor's pose composed with its master's, masters first.
bool parseBaProblem(const char* text, std::size_t length, BaProblem& out, std::uint64_t* line, const char** reason);

// The mount of each camera (null for none) and the sensor records of a
// problem, linked as the adjuster reads them: a mounted camera's master,
// its sensor pose and the sensor block id cameras + SENSOR.
void linkBaMounts(const BaProblem& problem, std::vector<vm::AdjustedCamera>& cameras,
                  std::vector<vm::SensorPose>& sensors);

// Each depth record's table, weight and count on its camera (the table
// points into the problem, which must outlive the cameras' use).
void linkBaDepths(const BaProblem& problem, std::vector<vm::AdjustedCamera>& cameras);

// The problem in the same format, numbers with %.17g.
std::string formatBaProblem(const BaProblem& problem);

// One correspondence of a pose-set file: a homogeneous point and where
// camera CAM sees it (normalised image coordinates).
struct BaPoseSetItem {
    double point[4];
    std::uint32_t camera;
    float x, y;
};

struct BaCentrePrior {
    std::uint32_t camera;
    double position[3];
    double weights[3];
};

struct BaPoseSet {
    bool similarity = true;
    std::uint32_t metric = 0;
    float threshold = 0.0f;
    double rotation[9] = {};
    double translation[3] = {};
    double scale = 1.0;
    std::vector<BaCamera> cameras;
    std::vector<BaPoseSetItem> sets[2];
    std::vector<BaCentrePrior> priors;
};

// Parses a pose-set file; false with the 1-based line and a static reason
// as parseBaProblem (also for an unknown kind).
bool parseBaPoseSet(const char* text, std::size_t length, BaPoseSet& out, std::uint64_t* line, const char** reason);

// The adjuster's camera record of a parsed camera line (blocks unshared).
void toAdjustedCamera(const BaCamera& in, vm::AdjustedCamera& out);

// The whole file, false when it cannot be read or exceeds kMaxBaTextBytes.
bool readBaText(const char* path, std::string& text);

// readBaText and the parse of the file at PATH; false after
// "error: cannot read PATH" or "error: line N: REASON" on stderr.
bool loadBaProblem(const char* path, BaProblem& out);
bool loadBaPoseSet(const char* path, BaPoseSet& out);

} // namespace vmprobe
