#include "PassThrough.h"

#include "Run.h"

#include <algorithm>

namespace zupsysodt::report {

void PassThrough::Begin(bool colourTags)
{
    pending_.clear();
    sent_ = 0;
    gone_ = false;
    midLine_ = false;
    colour_ = colourTags;
    colours_ = TagColours();
}

void PassThrough::Add(const char* data, std::size_t size)
{
    if (size > 0)
        midLine_ = data[size - 1] != '\n';
    if (gone_)
        return;
    if (colour_)
        pending_ += colours_.Colour(data, size);
    else
        pending_.append(data, size);
}

void PassThrough::End()
{
    if (!gone_)
        pending_ += colours_.Flush();
}

bool PassThrough::Full() const
{
    return Waiting() && pending_.size() - sent_ > kPassThroughLimit;
}

void PassThrough::Abandon()
{
    gone_ = true;
    pending_.clear();
    sent_ = 0;
}

const char* PassThrough::Next(std::size_t most, std::size_t* size) const
{
    *size = Waiting() ? std::min(pending_.size() - sent_, most) : 0;
    return pending_.data() + sent_;
}

void PassThrough::Wrote(std::size_t size)
{
    if (gone_)
        return;
    sent_ += std::min(size, pending_.size() - sent_);
    // What was taken goes once all of it was, or once it is more than what
    // may wait, so that memory stays bounded by twice that.
    if (sent_ == pending_.size()) {
        pending_.clear();
        sent_ = 0;
    } else if (sent_ > kPassThroughLimit) {
        pending_.erase(0, sent_);
        sent_ = 0;
    }
}

} // namespace zupsysodt::report
