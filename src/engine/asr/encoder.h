#pragma once
// The conformer encoder: features to encoder states X, and X to the joint's projections.

#include <cstdint>
#include <vector>

namespace zelvor {

struct Recognizer;

// Computes X from the T feature frames in the working area; returns t8, or 0 when the model
// has no encoder here.
uint32_t encoder_run(Recognizer& r, uint32_t frames);

// Enc = X times joint.enc.w plus its bias, t8 rows of J into `out`.
void encoder_project(Recognizer& r, uint32_t t8, float* out);

// Median as calibration takes it: the mean of the elements at floor(n/2) and floor((n-1)/2).
double calibration_median(std::vector<double> times);

}  // namespace zelvor
