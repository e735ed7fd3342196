#pragma once
// The presentation space of one data stream: fixed byte planes indexed by the
// 0-based linear screen position, the cursor, the keyboard-lock and formatted
// flags and the operator status text with its change event.
//
// Locking: ScreenLock() is the lock of the presentation space. A protocol
// stream holds it for the whole of a record while it writes the planes;
// whoever reads the planes from another thread (field-list builders, painters,
// text readers) holds it while reading. It is recursive, so a stream may call
// its own readers while it holds it.
//
// Bounds: the planes hold the positions of the largest size set so far plus
// one (the size given to the constructor, a session's model, unless a larger
// one is set later), so an idle session holds what its model needs. Sizes whose
// rows x columns exceed MaxPositions are refused by SetSize, and every access
// by position through PlaneGet/PlaneSet, GetEab/SetEab is checked (reads
// outside the planes give 0, writes there are ignored).

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qvn {

class TQvndisplay;

// A field attribute marker in the data plane.
constexpr std::uint8_t FA_MARK = 0x01;
// What a character that would look like the field attribute marker is stored as.
constexpr std::uint8_t FA_MARK_SUBSTITUTE = 0x1A;

// Raised when the operator status text changes; Sender is the presentation space.
using TStatusChangeEvent = std::function<void(TQvndisplay *Sender)>;

class TQvndisplay {
public:
    static constexpr int MaxRows = 66;
    static constexpr int MaxCols = 132;
    static constexpr int MaxPositions = MaxRows * MaxCols; // 8712
    static constexpr int PlaneSize = MaxPositions + 1;     // the most a plane may hold: 8713
    // Mark in the attr plane: the position changed since the last update.
    static constexpr std::uint8_t ChangeMark = 8;

    // Throws ERangeError when rows x cols is not a valid size (see SetSize).
    TQvndisplay(int rows, int cols);
    virtual ~TQvndisplay() = default;
    TQvndisplay(const TQvndisplay &) = delete;
    TQvndisplay &operator=(const TQvndisplay &) = delete;

    // Two-phase construction: the constructor runs the base clear only; a
    // descendant whose clear differs calls its own at the end of its constructor.

    virtual std::uint8_t GetEab(int pos);
    virtual void clear();
    virtual void unlock();
    virtual void update();

    void SetEab(int pos, std::uint8_t value);

    // Sets the screen size. Refused (false, size unchanged) unless rows and cols
    // are 1..255 and rows x cols is at most MaxPositions. A size larger than the
    // planes grows them; the positions it adds are as the base clear leaves them.
    bool SetSize(int rows, int cols);
    int GetRows() const { return rows; }
    int GetCols() const { return cols; }
    int GetSize() const { return rows * cols; }

    // pos outside 0..rows x cols - 1 puts the cursor at 0.
    void SetCursorPosition(int pos);
    int GetCursorPosition() const { return FCursorPosition; }

    void SetStatus(const QByteArray &text);
    // The status is set by the reader thread and by the thread that sends keys.
    QByteArray GetStatus() const;
    // Whether a status text is shown (no lock, no copy).
    bool HasStatus() const { return FStatusShown.load(std::memory_order_acquire); }
    TStatusChangeEvent GetOnStatusChange() const { return FOnStatusChange; }
    void SetOnStatusChange(TStatusChangeEvent event) { FOnStatusChange = std::move(event); }

    std::recursive_mutex &ScreenLock() { return FScreenLock; }

    // Positions each plane holds.
    int PlaneCapacity() const { return FCapacity; }
    // Checked access to one of the planes below.
    std::uint8_t PlaneGet(const std::uint8_t *plane, int pos) const
    {
        return (pos >= 0 && pos < FCapacity) ? plane[pos] : 0;
    }
    void PlaneSet(std::uint8_t *plane, int pos, std::uint8_t value) const
    {
        if (pos >= 0 && pos < FCapacity)
            plane[pos] = value;
    }
    // Value at every position of one of the planes below.
    void FillPlane(std::uint8_t *plane, std::uint8_t value) const;
    // Clears Mask in the first Count bytes of a plane, a machine word at a time; true when
    // any of those bits was set.
    static bool ClearBits(std::uint8_t *plane, int Count, std::uint8_t Mask);

    bool formatted = false;
    bool kybdlock = true;
    bool insert = false;

    // 1-based cursor row and column.
    std::uint8_t CursorY = 1;
    std::uint8_t CursorX = 1;

    // Planes of PlaneCapacity() bytes, indexed by linear position. data holds
    // characters already translated to the presentation character set; the
    // protocol presentation spaces define the meaning of the other planes.
    std::uint8_t *data = nullptr;
    std::uint8_t *ori_attr = nullptr;
    std::uint8_t *attr = nullptr;
    std::uint8_t *fc = nullptr;
    std::uint8_t *hl = nullptr;
    std::uint8_t *md = nullptr;
    std::uint8_t *eab = nullptr;

protected:
    int FCursorPosition = 0;

private:
    static bool ValidSize(int rows, int cols);
    // Makes the planes hold Positions positions, keeping what they hold.
    void Reserve(int Positions);

    static constexpr int PlaneCount = 7;
    std::unique_ptr<std::uint8_t[]> FPlanes; // the planes one after the other
    int FCapacity = 0;

    int rows = 0;
    int cols = 0;
    mutable std::mutex FStatusLock;
    QByteArray FStatus;
    std::atomic<bool> FStatusShown{false}; // !FStatus.isEmpty(), set with it
    TStatusChangeEvent FOnStatusChange;
    std::recursive_mutex FScreenLock;
};

} // namespace qvn
