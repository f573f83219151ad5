#pragma once
// The band-limited step as a table, made when the program is built (make_step_kernel.cpp) and
// carried by the program ready for its first sound. Row j (0..kStepPhases, the last so that
// interpolation needs no wrap) holds the differences of the step response sampled at
// x = k + 1 - kStepTaps / 2 - j / kStepPhases: summed up by the reader, they give the step itself.
namespace host::sound {

// The linear interpolation between rows costs under an output step against the exact step (0.75
// at worst); each doubling of the rows would quarter that and double the table, which is
// resident while the sound plays.
inline constexpr int kStepPhases = 128;
inline constexpr int kStepTaps = 48;

extern const float kStepKernel[(kStepPhases + 1) * kStepTaps];

}  // namespace host::sound
