// The plot of a show's changes: the pixel pairs that each frame changed
// against the time it comes, with the damaged frame and the beginnings of a
// joined show's parts marked, drawn by cairo as SVG or PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/glance.h"

namespace cel {

enum class PlotFormat { kSvg, kPng };

// The format of a plot's name: its extension, .svg or .png, in any case.
bool PlotFormatOf(const std::string& name, PlotFormat* format);

// Plots the files as one show (several as its segments) at speed_ms; false with why.
bool ChangePlot(const std::vector<ShowFacts>& shows, int64_t speed_ms, PlotFormat format, std::string* out,
                std::string* why);

}  // namespace cel
