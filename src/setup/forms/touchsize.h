// The terminal's dialogs on screens wider or denser than the 240-pixel
// design: where a dialog is wider than the design, every control a finger
// must hit (buttons, check boxes, radio buttons, edit and combo boxes, tabs)
// grows to the touch size of its screen (7 mm, platform::TouchTargetPixels)
// and the texts grow with the density, made smaller again where they would
// not fit their controls. A dialog of the design width keeps its designed
// places, sizes and fonts exactly.
#pragma once

#include <QRect>
#include <QString>
#include <vector>

class QFont;
class QTabBar;
class QWidget;

// The least size in pixels of a touch target in DIALOG, or 0 while DIALOG
// is no wider than the design (its controls then keep their design).
int DialogTouchTarget(const QWidget* dialog);
// The same for a dialog of its own small size over FORM: the form's width
// decides.
int TouchTargetOver(const QWidget* form);

// How much the texts of a dialog grow with TARGET: its size against the
// touch size of a screen of the design's density (96 dots per inch); 1 for
// TARGET 0 and never less.
double DialogFontScale(int target);

// Lets DIALOG cover the screen, where the session covers it (FullScreen)
// and the screen is wider than the design; elsewhere nothing, so that a
// dialog on a screen of the design width keeps its designed place.
void CoverWideScreen(QWidget* dialog);

// Every control inside ROOT that its layouts place: touch targets at least
// TARGET pixels both ways, every font FONTSCALE times its designed size. The
// designed sizes and fonts are kept at the first call, so that TARGET 0
// puts them back; a call with TARGET 0 before any other does nothing. Tab
// bars are left to FitTabs.
void FitControls(QWidget* root, int target, double fontScale);

// BAR's tabs at least TARGET pixels both ways, their texts FONTSCALE times
// their designed size or smaller, so that all tabs fit WIDTH pixels. TARGET
// 0 puts back the design (style sheet and font), as FitControls.
void FitTabs(QTabBar* bar, int target, double fontScale, int width);

// The largest font, from W's designed font times SCALE down to the designed
// size, in which every line of TEXT fits ROOM (both ways).
void FitTextFont(QWidget* w, const QString& text, double scale, const QSize& room);

// The designed places of controls placed by hand (not by layouts), and the
// same controls placed for a wider or denser screen.
class TDesignPlaces {
 public:
  // Remembers W's place in its parent and its font as designed.
  void Add(QWidget* w);
  // Every control at its designed place, KX times across and KY times down
  // (in its parent); touch targets at least TARGET pixels both ways; fonts
  // FONTSCALE times their designed size, button captions kept inside their
  // buttons; labels as large as their texts. 1, 1, 0, 1 is the design.
  void Apply(double kx, double ky, int target, double fontScale) const;

 private:
  struct TPlace {
    QWidget* widget;
    QRect rect;
  };
  std::vector<TPlace> FPlaces;
};
