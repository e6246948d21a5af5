#include "bound.h"

ModelOptions model_of(const Profile& profile) {
    const bool bbs = profile.emulation == Emulation::ANSI_BBS;
    return ModelOptions{traits(profile.charset).utf8, bbs, !bbs};
}

bool model_shows(const ScreenModel& m, const std::uint8_t* video, const CursorState& cursor) {
    if (!m.faults.empty()) return false;
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            const std::uint8_t* cell = cell_at(video, x, y);
            if (!looks_same(m.at(x, y), expected_cell(cell[0], cell[1], m.options.utf8))) return false;
        }
    if (m.cursor_visible != cursor.visible) return false;
    return !cursor.visible || (m.x == cursor.x && m.y == cursor.y && !m.wrap_pending && !m.wrapped);
}

long bound_bytes(const Renderer& renderer, bool with_rep, const ScreenModel& model, const std::uint8_t* video,
                 const CursorState& cursor, bool& exact) {
    Renderer widest = renderer.alike(with_rep, PaintSearch::widest());
    ScreenModel replay = model;
    std::string out;
    widest.frame(video, cursor, out);
    replay.feed(out);
    exact = model_shows(replay, video, cursor);
    return static_cast<long>(out.size());
}
