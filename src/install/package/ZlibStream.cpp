/*
 * Wraps zlib's inflate and deflate so that data can pass through in pieces. Inflater and Deflater
 * each point zlib at the caller's input, let it fill the fixed buffer out_, and hand what was
 * filled to the sink before the next turn overwrites it, so a sink must use or copy its view
 * during the call. zlib's state carries over between feed() calls. Inflater notes the end of its
 * stream in finished_ and needs reset() before another; Deflater completes its stream only in
 * finish(). InflateZlib and DeflateZlib do the same work on data held whole in memory.
 */
#include "install/package/ZlibStream.h"

#include <zlib.h>

namespace pelorin::install {

namespace {

// zlib's own text comes first, as it is the more exact; the return code decides only when zlib
// left none.
std::string zlibMessage(const z_stream& zs, int rc) {
    if (zs.msg != nullptr)
        return zs.msg;
    switch (rc) {
    case Z_NEED_DICT:
        return "stream needs a preset dictionary";
    case Z_MEM_ERROR:
        return "out of memory";
    case Z_BUF_ERROR:
        return "unexpected end of stream";
    default:
        return "zlib error " + std::to_string(rc);
    }
}

base::Status damaged(std::string message) {
    return base::Status::Fail(base::ErrorCode::Format, std::move(message));
}

base::Status stoppedByTheReceiver() {
    return base::Status::Fail(base::ErrorCode::Cancelled, "stopped by the receiver");
}

} // namespace

// ---------------------------------------------------------------- inflate

struct Inflater::Stream {
    z_stream zs{};
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) {
    ok_ = inflateInit(&stream_->zs) == Z_OK;
}

// ok_ is not asked here: a failed reset() clears it while zlib's state is still allocated.
Inflater::~Inflater() {
    inflateEnd(&stream_->zs);
}

void Inflater::reset() {
    finished_ = false;
    if (ok_)
        ok_ = inflateReset(&stream_->zs) == Z_OK;
}

base::Status Inflater::feed(std::string_view in, const PackageSink& sink, std::uint64_t& produced) {
    if (!ok_)
        return damaged("cannot start zlib");
    // An empty piece after the end is harmless; a single further byte is an error until reset().
    if (finished_) {
        if (in.empty())
            return {};
        return damaged("data after the end of the zlib stream");
    }
    z_stream& zs = stream_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
        zs.next_out = reinterpret_cast<Bytef*>(out_.data());
        zs.avail_out = static_cast<uInt>(out_.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that zlib could make no progress this turn, so it is not damage.
        // Z_NEED_DICT is refused here with the real errors.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return damaged(zlibMessage(zs, rc));
        std::size_t n = out_.size() - zs.avail_out;
        if (n > 0) {
            // Added to the caller's count, never set, and before the sink answers: a refused piece
            // is counted too.
            produced += n;
            if (!sink(std::string_view(out_.data(), n)))
                return stoppedByTheReceiver();
        }
        if (rc == Z_STREAM_END) {
            finished_ = true;
            if (zs.avail_in > 0)
                return damaged("data after the end of the zlib stream");
            return {};
        }
        // Output of exactly 262144 bytes fills out_ and leaves avail_out at 0, so the loop asks
        // once more; zlib then has nothing to give, n is 0 and the loop ends.
        if (rc == Z_BUF_ERROR && n == 0)
            break; // needs more input
    } while (zs.avail_in > 0 || zs.avail_out == 0);
    return {};
}

base::Status InflateZlib(std::string_view compressed, std::string& out) {
    out.clear();
    Inflater inflater;
    std::uint64_t produced = 0;
    base::Status st = inflater.feed(
        compressed,
        [&out](std::string_view piece) {
            out.append(piece);
            return true;
        },
        produced);
    // feed() accepts a stream that stops short, since more could follow. Here nothing follows, so
    // the end must have been reached; empty input fails here as well.
    if (st.ok() && !inflater.finished())
        return damaged("unexpected end of stream");
    return st;
}

// ---------------------------------------------------------------- deflate

std::string DeflateZlib(std::string_view data) {
    // The worst-case size, so the result fits in one call. compress2 then overwrites size with the
    // real length, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
              Z_BEST_COMPRESSION);
    z.resize(size);
    return z;
}

struct Deflater::Stream {
    z_stream zs{};
};

Deflater::Deflater(int level) : stream_(std::make_unique<Stream>()) {
    ok_ = deflateInit(&stream_->zs, level) == Z_OK;
}

Deflater::~Deflater() {
    if (ok_)
        deflateEnd(&stream_->zs);
}

base::Status Deflater::feed(std::string_view in, const PackageSink& sink) {
    return run(in, false, sink);
}

base::Status Deflater::finish(const PackageSink& sink) {
    // feed() may leave bytes waiting inside zlib; this drains them and writes the stream's end.
    return run({}, true, sink);
}

base::Status Deflater::run(std::string_view in, bool last, const PackageSink& sink) {
    if (!ok_)
        return base::Status::Fail(base::ErrorCode::Disk, "cannot start zlib");
    z_stream& zs = stream_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out_.data());
        zs.avail_out = static_cast<uInt>(out_.size());
        const int rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is let through: it comes when the previous turn filled out_ exactly and
        // nothing was left.
        if (rc == Z_STREAM_ERROR)
            return base::Status::Fail(base::ErrorCode::Disk, "deflate failed");
        const std::size_t n = out_.size() - zs.avail_out;
        if (n > 0 && !sink(std::string_view(out_.data(), n)))
            return stoppedByTheReceiver();
        // All input taken and nothing more pending, or the stream complete.
        if (last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0)
            return {};
    }
}

} // namespace pelorin::install
