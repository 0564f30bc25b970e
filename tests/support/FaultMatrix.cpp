/*
 * Repeats an operation with one fault per run and hands the result of each run to a check.
 * RunFaultMatrix starts with nothing armed, and the writes and syncs counted then bound the loops
 * that follow. Each case goes by value to RunCase, which builds its own directory and fault file
 * system, arms the fault, runs the operation and notes the outcome in its copy. The runs share
 * just the TFaultMatrixRun with the counts, and a false from RunCase ends the matrix.
 */
#include "support/FaultMatrix.h"

#include <cstring>
#include <exception>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace faultfs {

namespace {

const char *Name(TWriteFault f)
{
    switch (f) {
    case TWriteFault::Eio:
        return "EIO";
    case TWriteFault::NoSpace:
        return "ENOSPC";
    case TWriteFault::ShortWrite:
        return "short write";
    }
    return "?";
}

// Called after ResetCounts, so Nth = 1 is the operation's first matching write or sync, not one
// the setup made.
void Arm(TFaultFileSystem &fs, const TFaultCase &c, const TFaultMatrixOptions &o)
{
    switch (c.Kind) {
    case TFaultCase::TKind::None:
        break;
    case TFaultCase::TKind::FailWrite:
        fs.FailWrite(c.Nth, c.WriteFault, o.Suffix, o.DiskStaysFull);
        break;
    case TFaultCase::TKind::FailSync:
        fs.FailSync(c.Nth, c.SyncError, o.Suffix);
        break;
    case TFaultCase::TKind::PowerCut:
        // Nth = 0 arms nothing: RunCase makes that cut itself, once the operation is over.
        if (c.Nth > 0)
            fs.CutPowerAfter(TFaultOp::Write, c.Nth, c.Cut, c.Seed, o.Suffix);
        break;
    }
}

// One run on fresh files; false when a check failed fatally.
bool RunCase(const TDirectoryAction &setup, const TDirectoryAction &operation, const TFaultCheck &check,
             const TFaultMatrixOptions &options, TFaultCase c, TFaultMatrixRun &run)
{
    TempDir dir;
    TFaultFileSystem fs;
    fs.SetRecordEvents(false);
    fs.SetDropUnsyncedCreates(options.DropUnsyncedCreates);
    {
        tabula::os::TScopedFileSystem installed(fs);
        if (setup) {
            try {
                setup(dir.Path());
            } catch (const std::exception &e) {
                // ADD_FAILURE is not fatal, so it is the false below that stops the matrix;
                // neither the check nor the case count is reached.
                ADD_FAILURE() << "setup threw: " << e.what();
                return false;
            }
        }
        // Order matters: settling first keeps a later cut from taking the setup's files back, and
        // counting restarts before the fault is armed.
        fs.Settle();
        fs.ResetCounts();
        Arm(fs, c, options);
        try {
            operation(dir.Path());
        } catch (const std::exception &e) {
            c.OperationFailed = true;
            c.Error = e.what();
        } catch (...) {
            c.OperationFailed = true;
            c.Error = "an exception of no standard type";
        }
        if (c.Kind == TFaultCase::TKind::PowerCut && c.Nth == 0)
            fs.CutPower(c.Cut, c.Seed);
        c.Fired = fs.FaultsFired() > 0 || fs.PowerCut();
        c.At = fs.LastFaultEvent();
        // Only the faultless run sets the counts, as a fault can end the operation early and leave
        // them too small.
        if (c.Kind == TFaultCase::TKind::None) {
            run.Writes = fs.Writes(options.Suffix);
            run.Syncs = fs.Syncs(options.Suffix);
        }
        fs.Disarm();
    }
    ++run.Cases;
    SCOPED_TRACE(Describe(c));
    check(dir.Path(), c);
    // An EXPECT failure lets the matrix go on. HasFatalFailure looks at the whole current test, so
    // a fatal failure from before this run stops it too.
    return !::testing::Test::HasFatalFailure();
}

} // namespace

std::string Describe(const TFaultCase &c)
{
    std::string s;
    switch (c.Kind) {
    case TFaultCase::TKind::None:
        s = "no fault";
        break;
    case TFaultCase::TKind::FailWrite:
        s = std::string(Name(c.WriteFault)) + " on write " + std::to_string(c.Nth);
        break;
    case TFaultCase::TKind::FailSync:
        s = std::string(std::strerror(c.SyncError)) + " on sync " + std::to_string(c.Nth);
        break;
    case TFaultCase::TKind::PowerCut:
        s = std::string(c.Cut == TCutMode::Drop ? "power cut"
                                                : "torn power cut (seed " + std::to_string(c.Seed) + ")") +
            (c.Nth > 0 ? " after write " + std::to_string(c.Nth) : " after the operation ended");
        break;
    }
    if (c.Kind != TFaultCase::TKind::None && c.Nth > 0)
        s += c.Fired ? " (" + faultfs::Describe(c.At) + ")" : " (never reached)";
    s += c.OperationFailed ? "; the operation threw: " + c.Error : "; the operation returned";
    return s;
}

TFaultMatrixRun RunFaultMatrix(const TDirectoryAction &setup, const TDirectoryAction &operation,
                               const TFaultCheck &check, const TFaultMatrixOptions &options)
{
    TFaultMatrixRun run;
    if (!RunCase(setup, operation, check, options, {}, run))
        return run;
    // With 2 writes, 2 syncs and the default options the matrix makes 1 + 3*2 + 2 + 2*3 = 15 runs.
    const int64_t writes = run.Writes, syncs = run.Syncs;
    TFaultCase c;
    if (options.FailWrites) {
        c.Kind = TFaultCase::TKind::FailWrite;
        for (TWriteFault f : options.WriteFaults)
            for (c.Nth = 1, c.WriteFault = f; c.Nth <= writes; ++c.Nth)
                if (!RunCase(setup, operation, check, options, c, run))
                    return run;
    }
    if (options.FailSyncs) {
        c = {};
        c.Kind = TFaultCase::TKind::FailSync;
        for (int e : options.SyncErrors)
            for (c.Nth = 1, c.SyncError = e; c.Nth <= syncs; ++c.Nth)
                if (!RunCase(setup, operation, check, options, c, run))
                    return run;
    }
    if (options.CutPower) {
        c = {};
        c.Kind = TFaultCase::TKind::PowerCut;
        for (TCutMode m : options.CutModes) {
            // Drop gets one pass with seed 0 whatever TearSeeds holds; with no TearSeeds, torn
            // cuts are skipped.
            std::vector<uint32_t> seeds = m == TCutMode::Drop ? std::vector<uint32_t>{0} : options.TearSeeds;
            for (uint32_t seed : seeds) {
                for (c.Nth = 1, c.Cut = m, c.Seed = seed; c.Nth <= writes; ++c.Nth)
                    if (!RunCase(setup, operation, check, options, c, run))
                        return run;
                c.Nth = 0;
                if (!RunCase(setup, operation, check, options, c, run))
                    return run;
            }
        }
    }
    return run;
}

} // namespace faultfs
