/*
 * Holds applied lines until a flush returns, then acknowledges them in the order they came. Add
 * queues a line and may call Flush; a flush that throws, like a call to Fail, ends in Settle,
 * which discards and then sorts the pending lines into done and refused.
 */
#include "tools/WriteBatch.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tabula {

TWriteBatch::TWriteBatch(THooks hooks, std::size_t limit, std::string refusal, std::size_t longest)
    : hooks_(std::move(hooks)), limit_(limit ? limit : 1), longest_(std::max(longest, limit_)),
      refusal_(std::move(refusal))
{}

void TWriteBatch::Add(std::uint64_t line, std::string text, TLanded landed)
{
    pending_.push_back({line, std::move(text), std::move(landed)});
    const std::size_t n = pending_.size();
    // With limit 100 and longest 250, MayGrow is asked at 100 and 200 lines, and 300 flushes
    // without asking. Without MayGrow the batch flushes at 100.
    if ((n % limit_ == 0 && (n >= longest_ || !hooks_.MayGrow || !hooks_.MayGrow())) || (hooks_.Full && hooks_.Full()))
        Flush();
}

void TWriteBatch::Flush()
{
    if (pending_.empty())
        return;
    try {
        hooks_.Flush();
    } catch (const std::exception &e) {
        Settle(e.what());
        return;
    }
    for (const TPending &p : pending_)
        hooks_.Acknowledge(p.text);
    done_ += pending_.size();
    pending_.clear();
}

void TWriteBatch::Fail(std::uint64_t line, const std::string &why, std::string text, TLanded landed)
{
    pending_.push_back({line, std::move(text), std::move(landed)});
    Settle(why);
}

void TWriteBatch::Settle(const std::string &why)
{
    std::vector<TPending> pending = std::move(pending_);
    pending_.clear();
    bool readAgain = true;
    try {
        hooks_.Discard();
    } catch (const std::exception &e) {
        broken_ = refusal_ + ": " + e.what();
        readAgain = false;
    }
    // After a failed Discard no landed check is run, so each pending line is refused.
    for (const TPending &p : pending) {
        bool landed = false;
        if (readAgain && p.landed) {
            try {
                landed = p.landed();
            } catch (const std::exception &) {
                landed = false;
            }
        }
        if (landed) {
            hooks_.Acknowledge(p.text);
            ++done_;
        } else {
            hooks_.Refuse(p.line, refusal_ + ": " + why);
            ++refused_;
        }
    }
}

} // namespace tabula
