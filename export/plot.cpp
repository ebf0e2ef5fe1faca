/*
 * Draws the change plot of a show with cairo. DrawPlot lays every frame of every segment on one
 * time axis, counted in retrace periods and converted to milliseconds, with one step per bin of
 * each ChangeSeries. It also gathers marks for segment starts, the starts of joined parts and
 * damaged frames. Draw then paints them onto an SVG stream, or onto an RGB image later encoded as
 * PNG, the bytes going into one string through Append. ChangePlot releases cairo's and
 * fontconfig's static data after each plot.
 */
#include "export/plot.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"

namespace cel {
namespace {

constexpr double kPlotWidth = 960, kPlotHeight = 480;
// The plotting area spans x 90 to 930 and y 56 to 416, leaving room for the titles, axis numbers
// and labels.
constexpr double kLeft = 90, kRight = kPlotWidth - 30, kTop = 56, kBottom = kPlotHeight - 64;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// This is cairo's write callback: the closure is the output string, each chunk is appended to it,
// and every write reports success.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A step of 1, 2 or 5 times a power of ten that cuts span into about `about` parts.
double NiceStep(double span, int about) {
  if (span <= 0) return 1;
  const double rough = span / about;
  // Example: a span of 37 in 8 parts gives rough 4.625 and power 1, and 5 is the first multiple
  // not below it. A rough of 9.1 falls through to 10.
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= rough) return m * power;
  return 10 * power;
}

// One frame's place on the time axis and its height.
struct Step {
  double start_ms, end_ms;
  int64_t pairs;
};

struct Mark {
  double ms;
  int64_t frame;  // from 1, across the segments
};

void Text(cairo_t* cr, double x, double y, const std::string& text, double align_x, double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // Subtracting the bearings puts the ink's own box at x, y. An align of 0 puts its left or top
  // edge there, 0.5 its centre and 1 its right or bottom edge.
  cairo_move_to(cr, x - e.x_bearing - e.width * align_x, y - e.y_bearing - e.height * align_y);
  cairo_show_text(cr, text.c_str());
}

std::string Number(double v, double step) {
  char text[32];
  // The step sets the decimals, at most 3: steps of 0.5 and 0.1 give 1, and 0.05 gives 2. The 1e-9
  // lets a log10 a hair above a whole number still give that number.
  const int decimals = step >= 1 ? 0 : std::min(3, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void Draw(cairo_t* cr, const std::string& title, const std::string& subtitle, const std::vector<Step>& steps,
          const std::vector<Mark>& damage, const std::vector<Mark>& parts, const std::vector<double>& segment_starts,
          double length_ms, int64_t peak) {
  // The layers are painted in order, each over the last: background, titles, grid, segment lines,
  // shaded changes, part marks, damage marks, and the plot's frame last.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 16);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  Text(cr, kPlotWidth / 2, 12, title, 0.5, 0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  Text(cr, kPlotWidth / 2, 34, subtitle, 0.5, 0);

  // At least a millisecond, so X never divides by zero for an empty show.
  const double seconds = std::max(length_ms / 1000, 1e-3);
  const double x_step = NiceStep(seconds, 8);
  const double y_step = NiceStep(static_cast<double>(std::max<int64_t>(peak, 1)), 5);
  // The peak is rounded up to whole steps, at least one: a peak of 1234 gives steps of 500 and a
  // top of 1500.
  const double y_top = std::max(y_step, std::ceil(static_cast<double>(peak) / y_step) * y_step);
  auto X = [&](double ms) { return kLeft + (kRight - kLeft) * (ms / 1000) / seconds; };
  auto Y = [&](double pairs) { return kBottom - (kBottom - kTop) * pairs / y_top; };

  // the grid and the axes' numbers
  cairo_set_line_width(cr, 1);
  // Half a step of slack keeps the top line despite drift from summing fractional steps. Rounding
  // and adding 0.5 centres each 1-pixel line on a pixel.
  for (double v = 0; v <= y_top + y_step / 2; v += y_step) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, kLeft, std::round(Y(v)) + 0.5);
    cairo_line_to(cr, kRight, std::round(Y(v)) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    Text(cr, kLeft - 8, Y(v), Number(v, y_step), 1, 0.5);
  }
  for (double t = 0; t <= seconds + x_step / 1000; t += x_step) {
    const double x = std::round(X(t * 1000)) + 0.5;
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, x, kTop);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    Text(cr, x, kBottom + 8, Number(t, x_step), 0.5, 0);
  }
  Text(cr, (kLeft + kRight) / 2, kPlotHeight - 22, "time (s)", 0.5, 0);
  // save and restore keep the rotation to this one label.
  cairo_save(cr);
  cairo_translate(cr, 22, (kTop + kBottom) / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, "pixel pairs changed", 0.5, 0.5);
  cairo_restore(cr);

  // where a segment of the show begins
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.7);
  const double dashes[] = {2, 3};
  cairo_set_dash(cr, dashes, 2, 0);
  // The count starts at 1 because the first segment begins at time 0, on the axis.
  for (size_t s = 1; s < segment_starts.size(); ++s) {
    cairo_move_to(cr, std::round(X(segment_starts[s])) + 0.5, kTop);
    cairo_line_to(cr, std::round(X(segment_starts[s])) + 0.5, kBottom);
    cairo_stroke(cr);
  }
  // The dash is cleared so the lines drawn after it are solid.
  cairo_set_dash(cr, nullptr, 0, 0);

  // the changes: each frame's height for as long as it stays, the area beneath it shaded
  if (!steps.empty()) {
    // A path closed down to the baseline at both ends is filled translucently. The outline alone
    // is then traced again and stroked.
    cairo_move_to(cr, X(steps.front().start_ms), Y(0));
    for (const Step& s : steps) {
      cairo_line_to(cr, X(s.start_ms), Y(static_cast<double>(s.pairs)));
      cairo_line_to(cr, X(s.end_ms), Y(static_cast<double>(s.pairs)));
    }
    cairo_line_to(cr, X(steps.back().end_ms), Y(0));
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.2, 0.45, 0.8, 0.25);
    cairo_fill(cr);
    cairo_move_to(cr, X(steps.front().start_ms), Y(static_cast<double>(steps.front().pairs)));
    for (const Step& s : steps) {
      cairo_line_to(cr, X(s.start_ms), Y(static_cast<double>(s.pairs)));
      cairo_line_to(cr, X(s.end_ms), Y(static_cast<double>(s.pairs)));
    }
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.7);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }

  // where the parts of a joined show begin (the first part at the start needs no mark)
  cairo_set_line_width(cr, 1.5);
  for (size_t p = 0; p < parts.size(); ++p) {
    const Mark& m = parts[p];
    const double x = std::round(X(m.ms)) + 0.5;
    cairo_set_source_rgb(cr, 0.1, 0.55, 0.25);
    cairo_move_to(cr, x, kTop);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
    // DrawPlot skips each show's first part, so the first mark says part 2.
    const std::string label = "part " + std::to_string(p + 2) + ": frame " + std::to_string(m.frame);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    // A label that would cross the right edge goes to the left of its line instead.
    const bool left = x + 6 + e.width > kRight;
    Text(cr, left ? x - 6 : x + 6, kBottom - 18, label, left ? 1 : 0, 0);
  }

  // the damaged frames
  cairo_set_line_width(cr, 2);
  for (const Mark& m : damage) {
    const double x = X(m.ms);
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_move_to(cr, x, kTop);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
    const std::string label = "damaged: frame " + std::to_string(m.frame);
    cairo_text_extents_t e;
    cairo_text_extents(cr, label.c_str(), &e);
    // the label beside the line, on the side with room for it
    const bool left = x + 6 + e.width > kRight;
    Text(cr, left ? x - 6 : x + 6, kTop + 4, label, left ? 1 : 0, 0);
  }

  // the frame of the plot
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_set_line_width(cr, 1);
  // The frame is inset half a pixel so its 1-pixel border lies on whole pixels.
  cairo_rectangle(cr, kLeft + 0.5, kTop + 0.5, kRight - kLeft - 1, kBottom - kTop - 1);
  cairo_stroke(cr);
}

}  // namespace

bool PlotFormatOf(const std::string& name, PlotFormat* format) {
  const size_t dot = name.rfind('.');
  // The extension follows the last dot only if no slash comes after it, so a dot in a folder name
  // is ignored. Case does not matter: plot.SVG gives kSvg, while plot. gives false. On false,
  // format is left unchanged.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "svg")
    *format = PlotFormat::kSvg;
  else if (ext == "png")
    *format = PlotFormat::kPng;
  else
    return false;
  return true;
}

namespace {

bool DrawPlot(const std::vector<ShowFacts>& shows, int64_t speed_ms, PlotFormat format, std::string* out,
              std::string* why) {
  // Each frame stays the periods that celshow gives it, and a change of
  // segment one period more; a bin of frames (a long show) is one step.
  const int64_t per_frame = pc::PeriodsForDelay(speed_ms);
  std::vector<Step> steps;
  std::vector<Mark> damage, parts;
  std::vector<double> segment_starts;
  int64_t before = 0, peak = 0;
  double length_ms = 0;
  std::string names;
  for (size_t s = 0; s < shows.size(); ++s) {
    const ShowFacts& show = shows[s];
    // Each earlier segment adds one extra period: with 3 periods a frame, a first show of 10
    // frames puts the second at period 31.
    const int64_t origin = before * per_frame + static_cast<int64_t>(s);
    segment_starts.push_back(pc::PeriodsToMs(origin));
    const ChangeSeries& c = show.changes;
    for (size_t b = 0; b < c.most().size(); ++b) {
      const int64_t first = static_cast<int64_t>(b) * c.per_bin();
      // The last bin can be short: with two frames a bin and 5 frames, bin 2 holds frame 4 only.
      const int64_t end = std::min(first + c.per_bin(), c.frames());
      steps.push_back(
          {pc::PeriodsToMs(origin + first * per_frame), pc::PeriodsToMs(origin + end * per_frame), c.most()[b]});
    }
    peak = std::max(peak, c.Peak());
    if (show.census.facts_reading.found == facts::Found::kIntact) {
      // Part starts come only from facts read intact. Index 0 is the show's start, and a start
      // beyond this file's frames is dropped. Marks number frames from 1 across segments.
      for (size_t p = 1; p < show.census.facts.parts.size(); ++p) {
        const int64_t frame = show.census.facts.parts[p];
        if (frame < c.frames()) parts.push_back({pc::PeriodsToMs(origin + frame * per_frame), before + frame + 1});
      }
    }
    if (!show.census.intact) {
      // damage_frame counts from 1 within the segment. The axis reaches one period past it, so the
      // mark stays on the plot.
      const int64_t at = origin + (show.census.damage_frame - 1) * per_frame;
      damage.push_back({pc::PeriodsToMs(at), before + show.census.damage_frame});
      length_ms = std::max(length_ms, pc::PeriodsToMs(at + 1));
    }
    before += c.frames();
    length_ms = std::max(length_ms, pc::PeriodsToMs(origin + c.frames() * per_frame));
    const size_t slash = show.name.find_last_of('/');
    names += (names.empty() ? "" : " + ") +
             dos::Printable(slash == std::string::npos ? show.name : show.name.substr(slash + 1));
  }
  // The names are cut by bytes to 80 in all, the last three being dots.
  if (names.size() > 80) names = names.substr(0, 77) + "...";
  const std::string title = names + ": pixel pairs changed per frame";
  // The note on steps appears only when bins were merged, which fewer steps than frames shows.
  const std::string subtitle = std::to_string(before) + (before == 1 ? " frame" : " frames") + " at celshow's speed " +
                               std::to_string(speed_ms) + " ms: each stays " + std::to_string(per_frame) +
                               (per_frame == 1 ? " retrace period" : " retrace periods") +
                               (steps.size() < static_cast<size_t>(before) ? "; each step the most of its frames" : "");

  // The SVG surface appends to out while drawing and at finish. The image surface keeps its pixels
  // until they are encoded below.
  out->clear();
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      format == PlotFormat::kSvg ? cairo_svg_surface_create_for_stream(Append, out, kPlotWidth, kPlotHeight)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kPlotWidth),
                                                              static_cast<int>(kPlotHeight)));
  {
    // The context is destroyed at the end of this block, before the surface is flushed and
    // finished.
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    Draw(cr.get(), title, subtitle, steps, damage, parts, segment_starts, length_ms, peak);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      *why = std::string("cairo: ") + cairo_status_to_string(cairo_status(cr.get()));
      return false;
    }
  }
  if (format == PlotFormat::kPng) {
    // Flushing makes pending drawing reach the pixels before they are encoded.
    cairo_surface_flush(surface.get());
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), Append, out);
    if (status != CAIRO_STATUS_SUCCESS) {
      *why = std::string("cairo: ") + cairo_status_to_string(status);
      return false;
    }
  }
  // Finishing completes the SVG stream, and any error shows in the surface's status.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    *why = std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(surface.get()));
    return false;
  }
  return true;
}

}  // namespace

bool ChangePlot(const std::vector<ShowFacts>& shows, int64_t speed_ms, PlotFormat format, std::string* out,
                std::string* why) {
  const bool ok = DrawPlot(shows, speed_ms, format, out, why);
  // cairo and fontconfig keep the fonts they found for the life of the
  // process; a plot is drawn once a run, so they are given back with it
  cairo_debug_reset_static_data();
  FcFini();
  return ok;
}

}  // namespace cel
