// What every program of the system (the application, the probe and the test
// programs) settles before any library starts: how idle OpenMP team threads
// wait. By default libgomp lets them spin for a long while before sleeping,
// which on a shared or loaded machine takes cores from the threads that
// have work; the programs let them sleep at once instead (the passive
// policy: on a loaded machine an alignment ran in 47 s with it, 75 s with a
// spin of 10000 and 199 s with libgomp's default). A policy the user sets in
// the environment (OMP_WAIT_POLICY or GOMP_SPINCOUNT) is kept.
//
// The choice is made from the executable's pre-initialisation array, which
// runs before the initialisers of the shared libraries, libgomp's among
// them (it reads the environment once, when it starts); see
// program_start.cpp for how the setting reaches it. Only programs that link
// the vm_program_start object get it.
#pragma once

namespace vm {

// The wait policy the programs give libgomp's idle threads
// (OMP_WAIT_POLICY).
inline constexpr char kProgramWaitPolicy[] = "passive";

// Whether this program chose the wait policy at start-up (false when the
// environment already held one, or the program does not link the object).
bool waitPolicyChosenAtStart();

} // namespace vm
