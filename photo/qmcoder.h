// Binary arithmetic coder of the photo record: the QM coder with its adaptive
// probability table, the small context sets and the symbol trees that group
// decisions into symbols. Decoder and encoder share the tables so a record
// written here always reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace photo {

struct QmRow {
    uint16_t qe;
    uint8_t nextLps;
    uint8_t nextMps;
    uint8_t switchMps;
};

constexpr int kQmRows = 113;
extern const QmRow kQmTable[kQmRows];

// One tree node: a bit b taken at node t (coded with context t) ends the
// symbol with value next_b when leaf_b is set, else goes on at node next_b.
struct TreeNode {
    uint8_t leaf0, next0, leaf1, next1;
};

constexpr int kContexts = 8;

// Eight adaptive contexts and the tree of one symbol alphabet (2, 3, 4 or 8
// symbols).
struct ContextSet {
    uint8_t mps[kContexts];
    uint8_t index[kContexts];
    uint16_t qe[kContexts];
    const TreeNode *tree;

    // Returns false for an alphabet size without a tree.
    bool reset(int type);
};

// A segment as the decoder sees it: the bytes and their count. The last byte
// is never delivered as data, so a writer leaves one spare byte at the end.
constexpr int kSegmentRoom = 1032;
struct Segment {
    int length = 0;
    uint8_t bytes[kSegmentRoom] = {};
};

class QmDecoder {
  public:
    // firstPos is the index of the first coded byte in the segment.
    void start(const Segment *segment, int firstPos);
    [[gnu::always_inline]] inline int decide(ContextSet &cs, int cx);
    int symbol(ContextSet &cs);
    // bits binary symbols, most significant first; -1 when bits <= 0.
    int integer(ContextSet &cs, int bits);
    // True once the decoder has taken more bytes than the segment holds.
    bool atEnd() const { return pos_ > segment_->length; }

    // The byte delivery rule, and the registers, for tests.
    uint32_t nextByte();
    int position() const { return pos_; }
    uint32_t interval() const { return a_; }
    uint32_t code() const { return c_; }

  private:
    void renormalise();

    const Segment *segment_ = nullptr;
    uint32_t a_ = 0;
    uint32_t c_ = 0;
    int ct_ = 0;
    int pos_ = 0;
};

class QmEncoder;

// Probability estimation after an MPS and after an LPS.
inline void updateAfterMps(ContextSet &cs, int cx) {
    cs.index[cx] = kQmTable[cs.index[cx]].nextMps;
    cs.qe[cx] = kQmTable[cs.index[cx]].qe;
}

inline void updateAfterLps(ContextSet &cs, int cx) {
    const QmRow &row = kQmTable[cs.index[cx]];
    if (row.switchMps)
        cs.mps[cx] = 1 - cs.mps[cx];
    cs.index[cx] = row.nextLps;
    cs.qe[cx] = kQmTable[cs.index[cx]].qe;
}

// 0xFF 0x00 stands for a data byte 0xFF; 0xFF before any other byte yields
// that byte. The segment's last byte is never delivered, and past the data
// the decoder is fed zeros while pos keeps counting, which ends the stream.
inline uint32_t QmDecoder::nextByte() {
    if (pos_ + 1 < segment_->length) {
        const uint32_t b = segment_->bytes[pos_];
        if (b == 0xFF) {
            const uint32_t following = segment_->bytes[pos_ + 1];
            pos_ += 2;
            return following ? following : 0xFF;
        }
        pos_ += 1;
        return b;
    }
    pos_ += 1;
    return 0;
}

inline void QmDecoder::renormalise() {
    // a < 0x8000 here and never 0. While the code register still holds the
    // bits, every doubling happens in one shift; only a byte fetch on the
    // way needs the step-by-step loop.
    const int n = __builtin_clz(a_) - 16;
    if (n <= ct_) {
        a_ <<= n;
        c_ <<= n;
        ct_ -= n;
        return;
    }
    do {
        if (ct_ == 0) {
            c_ |= nextByte() << 8;
            ct_ = 8;
        }
        a_ <<= 1;
        c_ <<= 1;
        --ct_;
    } while (a_ < 0x8000);
}

inline int QmDecoder::decide(ContextSet &cs, int cx) {
    const uint32_t qe = cs.qe[cx];
    const int mps = cs.mps[cx];
    a_ -= qe;
    int d;
    if ((c_ >> 16) < a_) {
        if (a_ > 0x7FFF)
            return mps;
        // Conditional exchange: the lower interval may be the smaller one.
        if (a_ < qe) {
            d = 1 - mps;
            updateAfterLps(cs, cx);
        } else {
            d = mps;
            updateAfterMps(cs, cx);
        }
    } else {
        c_ -= a_ << 16;
        if (a_ < qe) {
            d = mps;
            updateAfterMps(cs, cx);
        } else {
            d = 1 - mps;
            updateAfterLps(cs, cx);
        }
        // The interval of the upper part is the Qe in force before the update.
        a_ = qe;
    }
    renormalise();
    return d;
}

inline int QmDecoder::symbol(ContextSet &cs) {
    int node = 0;
    for (;;) {
        const TreeNode &t = cs.tree[node];
        if (decide(cs, node)) {
            if (t.leaf1)
                return t.next1;
            node = t.next1;
        } else {
            if (t.leaf0)
                return t.next0;
            node = t.next0;
        }
    }
}

class QmEncoder {
  public:
    void encode(ContextSet &cs, int cx, int bit);
    void encodeSymbol(ContextSet &cs, int value);
    void encodeInteger(ContextSet &cs, int value, int bits);
    // The coded bytes as they go into a segment: terminated, 0xFF followed by
    // a stuffed 0x00, trailing zero bytes dropped (the decoder reads zeros
    // past the data). The encoder stays usable afterwards.
    std::vector<uint8_t> finish() const;
    // A cheap upper bound of finish().size(), to avoid terminating a copy of
    // the coder after every symbol.
    size_t finishBound() const { return out_.size() + ffCount_ + 6; }

  private:
    void renormalise();
    void byteOut();

    uint32_t a_ = 0x10000;
    uint32_t c_ = 0;
    int ct_ = 11;
    size_t ffCount_ = 0;
    std::vector<uint8_t> out_;
};

} // namespace photo
