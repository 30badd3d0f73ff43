// The GDK key values the interface's key table names. Kept as plain constants so that the
// dispatcher, the front panel's mapping and their tests need no GTK headers; the values are
// X11 keysyms and never change.
#pragma once

namespace lcdkey {
inline constexpr int BackSpace = 0xFF08;
inline constexpr int Return = 0xFF0D;
inline constexpr int Pause = 0xFF13;
inline constexpr int Escape = 0xFF1B;
inline constexpr int Home = 0xFF50;
inline constexpr int Left = 0xFF51;
inline constexpr int Up = 0xFF52;
inline constexpr int Right = 0xFF53;
inline constexpr int Down = 0xFF54;
inline constexpr int Page_Up = 0xFF55;
inline constexpr int Page_Down = 0xFF56;
inline constexpr int End = 0xFF57;
inline constexpr int Print = 0xFF61;
inline constexpr int Menu = 0xFF67;
inline constexpr int KP_Enter = 0xFF8D;
inline constexpr int KP_Left = 0xFF96;
inline constexpr int KP_Up = 0xFF97;
inline constexpr int KP_Right = 0xFF98;
inline constexpr int KP_Down = 0xFF99;
inline constexpr int KP_Divide = 0xFFAF;
inline constexpr int F1 = 0xFFBE; // F1..F22 are consecutive
inline constexpr int Alt_R = 0xFFEA;
inline constexpr int Super_L = 0xFFEB;
inline constexpr int Super_R = 0xFFEC;
inline constexpr int Delete = 0xFFFF;
inline constexpr int PrintScreen3270 = 0xFD1D;
// The panel's own arrow codes.
inline constexpr int PanelLeft = 0x8FB;
inline constexpr int PanelUp = 0x8FC;
inline constexpr int PanelRight = 0x8FD;
inline constexpr int PanelDown = 0x8FE;

constexpr int F(int n) {
    return F1 + n - 1;
}
} // namespace lcdkey
