#pragma once
// The memory a store takes for its work, apart from the harness's own data:
// the growth of the process's resident set from a baseline taken once the
// data are built, to the highest point reached after it.

namespace bench {

class EngineMemory {
public:
    // Hands the harness's freed build memory back to the system, so that the
    // engine cannot reuse it unseen, and starts counting from here.
    void StartCounting();
    // The peak resident set since StartCounting or the last RestartPeak, less
    // the baseline, in KB; -1 when the system does not let the peak be reset.
    long GrowthKb() const;
    // Hands freed memory back and starts a new peak from the current
    // resident set, against the same baseline: the next GrowthKb is the peak
    // of what follows.
    void RestartPeak();
    // The resident set at StartCounting, in KB.
    long BaselineKb() const { return baselineKb_; }

private:
    long baselineKb_ = 0;
    bool peakReset_ = false;
};

} // namespace bench
