/*
 * Implements the out-of-line parts of the QM binary arithmetic coder used by the photo record:
 * resetting a context set to a symbol tree, starting the decoder on a segment, reading integers,
 * and the encoder's interval coding, renormalisation, byte output with carry and termination. A
 * symbol is a path of binary decisions through a small tree, and the index of each node is also
 * the context that codes that decision. The encoder finds the path with treePath; the decoder
 * walks the same tree in symbol(). Both sides adapt each context's estimate through kQmTable, so
 * encoder and decoder must reset their ContextSet to the same type before coding the same data.
 */
#include "qmcoder.h"

namespace photo {

// Qe, next index after an LPS, next index after an MPS, MPS switch.
const QmRow kQmTable[kQmRows] = {
    {0x5A1D, 1, 1, 1},     {0x2586, 14, 2, 0},    {0x1114, 16, 3, 0},    {0x080B, 18, 4, 0},
    {0x03D8, 20, 5, 0},    {0x01DA, 23, 6, 0},    {0x00E5, 25, 7, 0},    {0x006F, 28, 8, 0},
    {0x0036, 30, 9, 0},    {0x001A, 33, 10, 0},   {0x000D, 35, 11, 0},   {0x0006, 9, 12, 0},
    {0x0003, 10, 13, 0},   {0x0001, 12, 13, 0},   {0x5A7F, 15, 15, 1},   {0x3F25, 36, 16, 0},
    {0x2CF2, 38, 17, 0},   {0x207C, 39, 18, 0},   {0x17B9, 40, 19, 0},   {0x1182, 42, 20, 0},
    {0x0CEF, 43, 21, 0},   {0x09A1, 45, 22, 0},   {0x072F, 46, 23, 0},   {0x055C, 48, 24, 0},
    {0x0406, 49, 25, 0},   {0x0303, 51, 26, 0},   {0x0240, 52, 27, 0},   {0x01B1, 54, 28, 0},
    {0x0144, 56, 29, 0},   {0x00F5, 57, 30, 0},   {0x00B7, 59, 31, 0},   {0x008A, 60, 32, 0},
    {0x0068, 62, 33, 0},   {0x004E, 63, 34, 0},   {0x003B, 32, 35, 0},   {0x002C, 33, 9, 0},
    {0x5AE1, 37, 37, 1},   {0x484C, 64, 38, 0},   {0x3A0D, 65, 39, 0},   {0x2EF1, 67, 40, 0},
    {0x261F, 68, 41, 0},   {0x1F33, 69, 42, 0},   {0x19A8, 70, 43, 0},   {0x1518, 72, 44, 0},
    {0x1177, 73, 45, 0},   {0x0E74, 74, 46, 0},   {0x0BFB, 75, 47, 0},   {0x09F8, 77, 48, 0},
    {0x0861, 78, 49, 0},   {0x0706, 79, 50, 0},   {0x05CD, 48, 51, 0},   {0x04DE, 50, 52, 0},
    {0x040F, 50, 53, 0},   {0x0363, 51, 54, 0},   {0x02D4, 52, 55, 0},   {0x025C, 53, 56, 0},
    {0x01F8, 54, 57, 0},   {0x01A4, 55, 58, 0},   {0x0160, 56, 59, 0},   {0x0125, 57, 60, 0},
    {0x00F6, 58, 61, 0},   {0x00CB, 59, 62, 0},   {0x00AB, 61, 63, 0},   {0x008F, 61, 32, 0},
    {0x5B12, 65, 65, 1},   {0x4D04, 80, 66, 0},   {0x412C, 81, 67, 0},   {0x37D8, 82, 68, 0},
    {0x2FE8, 83, 69, 0},   {0x293C, 84, 70, 0},   {0x2379, 86, 71, 0},   {0x1EDF, 87, 72, 0},
    {0x1AA9, 87, 73, 0},   {0x174E, 72, 74, 0},   {0x1424, 72, 75, 0},   {0x119C, 74, 76, 0},
    {0x0F6B, 74, 77, 0},   {0x0D51, 75, 78, 0},   {0x0BB6, 77, 79, 0},   {0x0A40, 77, 48, 0},
    {0x5832, 80, 81, 1},   {0x4D1C, 88, 82, 0},   {0x438E, 89, 83, 0},   {0x3BDD, 90, 84, 0},
    {0x34EE, 91, 85, 0},   {0x2EAE, 92, 86, 0},   {0x299A, 93, 87, 0},   {0x2516, 86, 71, 0},
    {0x5570, 88, 89, 1},   {0x4CA9, 95, 90, 0},   {0x44D9, 96, 91, 0},   {0x3E22, 97, 92, 0},
    {0x3824, 99, 93, 0},   {0x32B4, 99, 94, 0},   {0x2E17, 93, 86, 0},   {0x56A8, 95, 96, 1},
    {0x4F46, 101, 97, 0},  {0x47E5, 102, 98, 0},  {0x41CF, 103, 99, 0},  {0x3C3D, 104, 100, 0},
    {0x375E, 99, 93, 0},   {0x5231, 105, 102, 0}, {0x4C0F, 106, 103, 0}, {0x4639, 107, 104, 0},
    {0x415E, 103, 99, 0},  {0x5627, 105, 106, 1}, {0x50E7, 108, 107, 0}, {0x4B85, 109, 103, 0},
    {0x5597, 110, 109, 0}, {0x504F, 111, 107, 0}, {0x5A10, 110, 111, 1}, {0x5522, 112, 109, 0},
    {0x59EB, 112, 111, 1},
};

namespace {

// Trees of the 2-, 3-, 4- and 8-symbol alphabets. A type-4 symbol is two
// decisions and a type-8 symbol three, most significant first.
constexpr TreeNode kTree2[] = {{1, 0, 1, 1}};
constexpr TreeNode kTree3[] = {{0, 1, 1, 2}, {1, 0, 1, 1}};
constexpr TreeNode kTree4[] = {{0, 1, 0, 2}, {1, 0, 1, 1}, {1, 2, 1, 3}};
constexpr TreeNode kTree8[] = {{0, 1, 0, 4}, {0, 2, 0, 3}, {1, 0, 1, 1}, {1, 2, 1, 3},
                               {0, 5, 0, 6}, {1, 4, 1, 5}, {1, 6, 1, 7}};

// Finds the decisions that lead from node 0 to the leaf of value; returns the
// number of decisions written to nodes/bits, 0 when the value has no leaf.
int treePath(const TreeNode *tree, int node, int value, int depth, int *nodes, int *bits) {
    // kContexts also sizes the callers' nodes/bits arrays, so this bound keeps the recursion from
    // writing past them and ends the search on a cyclic tree.
    if (depth >= kContexts)
        return 0;
    const TreeNode &t = tree[node];
    // Bit 0 is tried before bit 1, depth first. Entries at this depth are overwritten as each
    // branch is tried, so after a success only the first returned-count entries describe the path.
    // Example with kTree2 and value 1: for b = 0 the leaf's value 0 differs; for b = 1 the leaf's
    // value is 1, so nodes[0] = 0, bits[0] = 1 and the result is 1.
    for (int b = 0; b < 2; ++b) {
        const int leaf = b ? t.leaf1 : t.leaf0;
        const int next = b ? t.next1 : t.next0;
        nodes[depth] = node;
        bits[depth] = b;
        if (leaf) {
            if (next == value)
                return depth + 1;
        } else {
            // A nonzero count from the subtree ends the search; 0 sends the loop on to the other
            // branch.
            const int found = treePath(tree, next, value, depth + 1, nodes, bits);
            if (found)
                return found;
        }
    }
    return 0;
}

} // namespace

// Every context restarts at row 0 with MPS 0, which is what lets a decoder reproduce the encoder's
// estimates from the first decision on.
bool ContextSet::reset(int type) {
    for (int c = 0; c < kContexts; ++c) {
        mps[c] = 0;
        index[c] = 0;
        qe[c] = kQmTable[0].qe;
    }
    switch (type) {
    case 2:
        tree = kTree2;
        return true;
    case 3:
        tree = kTree3;
        return true;
    case 4:
        tree = kTree4;
        return true;
    case 8:
        tree = kTree8;
        return true;
    // An unknown type still installs a tree so that tree is never left unset, but the false result
    // reports the rejection.
    default:
        tree = kTree2;
        return false;
    }
}

// A of 0x10000 is the full interval. Two bytes are preloaded into the top half of C, which
// decide() compares with A through c_ >> 16. With ct_ at 0 the first renormalisation fetches the
// next byte. A stuffed 0xFF consumes two segment bytes, so pos_ can move by up to four here.
void QmDecoder::start(const Segment *segment, int firstPos) {
    segment_ = segment;
    a_ = 0x10000;
    ct_ = 0;
    pos_ = firstPos;
    const uint32_t b1 = nextByte();
    const uint32_t b2 = nextByte();
    c_ = (b1 << 24) | (b2 << 16);
}

// Each bit is decoded as a whole symbol of cs, so cs should hold the 2-symbol tree. Decoding 1, 0,
// 1 with bits 3 gives v = 5. Since all other results are non-negative, -1 is distinguishable from
// a decoded value.
int QmDecoder::integer(ContextSet &cs, int bits) {
    if (bits <= 0)
        return -1;
    int v = 0;
    for (int i = 0; i < bits; ++i)
        v = (v << 1) | symbol(cs);
    return v;
}

// Mirrors decide(): after A -= Qe, the lower part of size A is the MPS and the upper part of size
// Qe the LPS. When the lower part is the smaller one, the two swap (conditional exchange): C moves
// past the lower part and A becomes Qe.
void QmEncoder::encode(ContextSet &cs, int cx, int bit) {
    const uint32_t qe = cs.qe[cx];
    a_ -= qe;
    if (bit == cs.mps[cx]) {
        // The decoder takes the same early return at A > 0x7FFF, with no renormalisation and no
        // estimate update, so the two sides stay in step.
        if (a_ >= 0x8000)
            return;
        if (a_ < qe) {
            c_ += a_;
            a_ = qe;
        }
        updateAfterMps(cs, cx);
    } else {
        if (a_ >= qe) {
            c_ += a_;
            a_ = qe;
        }
        updateAfterLps(cs, cx);
    }
    renormalise();
}

// Each decision is coded in the context numbered by its node, the same context that decide()
// receives from symbol().
void QmEncoder::encodeSymbol(ContextSet &cs, int value) {
    int nodes[kContexts];
    int bits[kContexts];
    const int n = treePath(cs.tree, 0, value, 0, nodes, bits);
    for (int i = 0; i < n; ++i)
        encode(cs, nodes[i], bits[i]);
}

// Bits are coded most significant first, each as a symbol of cs's tree, which integer() reads
// back. Example: value 5 with bits 3 codes 1, 0, 1.
void QmEncoder::encodeInteger(ContextSet &cs, int value, int bits) {
    for (int i = bits - 1; i >= 0; --i)
        encodeSymbol(cs, (value >> i) & 1);
}

// Doubles A and C until A is at least 0x8000. ct_ counts the shifts left before C holds a complete
// byte, so a byte leaves every eight doublings (the first after the initial 11).
void QmEncoder::renormalise() {
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0) {
            byteOut();
            ct_ = 8;
        }
    } while (a_ < 0x8000);
}

void QmEncoder::byteOut() {
    // Bits 19 to 26 of C form the byte and bit 27 a carry, so t > 0xFF means the carry must go
    // into earlier output.
    const uint32_t t = c_ >> 19;
    if (t > 0xFF) {
        // Carry into the bytes already written.
        for (size_t i = out_.size(); i-- > 0;) {
            // The carry turns trailing 0xFF bytes into 0 and increments the first byte before
            // them. Example: ... 0x12 0xFF becomes ... 0x13 0x00, and ffCount_ drops by one.
            // ffCount_ keeps the number of 0xFF bytes in out_, which finish() and finishBound()
            // use to size the stuffed output.
            if (out_[i] == 0xFF) {
                out_[i] = 0;
                --ffCount_;
                continue;
            }
            if (++out_[i] == 0xFF)
                ++ffCount_;
            break;
        }
    }
    out_.push_back(static_cast<uint8_t>(t & 0xFF));
    if (out_.back() == 0xFF)
        ++ffCount_;
    // Only the bits below the emitted byte remain in C.
    c_ &= 0x7FFFF;
}

std::vector<uint8_t> QmEncoder::finish() const {
    // Termination runs on a copy, so the encoder's own registers and output are left as they were.
    QmEncoder e = *this;
    // Pick the value in [C, C + A) with the most trailing zero bits.
    uint32_t t = (e.c_ + e.a_ - 1) & 0xFFFF0000u;
    if (t < e.c_)
        t += 0x8000;
    // Shifting by ct_ puts the chosen value where byteOut() expects the next byte; the shift by 8
    // then brings the byte after it into place.
    e.c_ = t << e.ct_;
    e.byteOut();
    e.c_ <<= 8;
    e.byteOut();

    std::vector<uint8_t> bytes;
    bytes.reserve(e.out_.size() + e.ffCount_);
    // Each 0xFF is followed by a stuffed 0x00, which nextByte() reads as a data byte 0xFF.
    for (uint8_t b : e.out_) {
        bytes.push_back(b);
        if (b == 0xFF)
            bytes.push_back(0);
    }
    while (!bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    return bytes;
}

} // namespace photo
