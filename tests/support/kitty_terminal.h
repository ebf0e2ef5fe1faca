// What a terminal that speaks kitty's graphics protocol makes of the commands
// a screen sends it: images by id built from whole transfers and from
// rectangles written into them (animation frame edits of the root frame),
// decoded here so that a test can compare the image with the picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/vga.h"

namespace testutil {

// One graphics command: its keys and its payload.
struct KittyCommand {
  std::map<std::string, std::string> keys;
  std::string payload;
};

// What a terminal makes of the graphics commands it is sent: its images by id
// (red, green, blue bytes), whether they are placed, and what came how.
struct KittyTerminal {
  struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool placed = false;
    int cols = 0, rows = 0;  // the cells it is placed in
  };
  std::map<int, Image> images;
  int wholes = 0;                     // images transmitted and placed
  std::vector<pc::ScreenRect> edits;  // rectangles written into an image, in order
  std::vector<std::string> faults;    // commands a terminal would refuse
  std::string pending;                // bytes of a command not complete yet
  KittyCommand first;                 // the first part of a transfer in several parts
  std::string data;                   // its base-64 data so far
  bool in_transfer = false;

  static int Int(const KittyCommand& c, const char* key, int otherwise = 0) {
    auto k = c.keys.find(key);
    return k == c.keys.end() ? otherwise : std::stoi(k->second);
  }
  static std::string Str(const KittyCommand& c, const char* key) {
    auto k = c.keys.find(key);
    return k == c.keys.end() ? "" : k->second;
  }

  // Takes bytes as they come from the terminal's side; returns the number of
  // transfers (whole images and edits) that they completed.
  int Feed(const std::string& bytes) {
    pending += bytes;
    int done = 0;
    size_t at = 0;
    for (;;) {
      const size_t begin = pending.find("\x1b_G", at);
      if (begin == std::string::npos) {
        at = pending.size() > 2 ? pending.size() - 2 : 0;  // an escape may be cut in two
        break;
      }
      const size_t end = pending.find("\x1b\\", begin);
      if (end == std::string::npos) {
        at = begin;
        break;
      }
      done += Take(Parse(pending.substr(begin + 3, end - begin - 3)));
      at = end + 2;
    }
    pending.erase(0, at);
    return done;
  }

  // Standard base 64 with its padding; false on anything else.
  static bool Base64(const std::string& text, std::vector<uint8_t>* bytes) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
      uint32_t group = 0;
      int pad = 0;
      for (size_t k = 0; k < 4; ++k) {
        const char ch = text[i + k];
        const size_t d = kDigits.find(ch);
        if (ch == '=' && i + 4 == text.size() && k >= 2) {
          ++pad;
        } else if (d == std::string::npos || pad > 0) {
          return false;
        }
        group = group << 6 | (d == std::string::npos ? 0 : static_cast<uint32_t>(d));
      }
      for (int k = 0; k < 3 - pad; ++k) bytes->push_back(static_cast<uint8_t>(group >> (16 - 8 * k)));
    }
    return true;
  }

  static KittyCommand Parse(const std::string& body) {
    KittyCommand c;
    const size_t semi = body.find(';');
    const std::string control = body.substr(0, semi);
    if (semi != std::string::npos) c.payload = body.substr(semi + 1);
    for (size_t k = 0; k < control.size();) {
      size_t comma = control.find(',', k);
      if (comma == std::string::npos) comma = control.size();
      const std::string kv = control.substr(k, comma - k);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) c.keys[kv.substr(0, eq)] = kv.substr(eq + 1);
      k = comma + 1;
    }
    return c;
  }

  int Take(const KittyCommand& c) {
    if (in_transfer) {
      // a later part: only m (and a=f for a frame's parts); kitty 0.26 loses
      // an edit of a frame whose data comes in several parts
      if (Str(first, "a") == "f") faults.push_back("a frame edit in several parts");
      data += c.payload;
      if (Int(c, "m") == 1) return 0;
      in_transfer = false;
      return Finish(first, data);
    }
    const std::string a = Str(c, "a");
    if (a == "d") {
      // d=A: every placement goes, with its image's data
      if (Str(c, "d") == "A" || Str(c, "d") == "a") images.clear();
      return 0;
    }
    if (Int(c, "m") == 1) {
      first = c;
      data = c.payload;
      in_transfer = true;
      return 0;
    }
    return Finish(c, c.payload);
  }

  int Finish(const KittyCommand& c, const std::string& b64) {
    std::vector<uint8_t> bytes;
    if (!Base64(b64, &bytes)) faults.push_back("data that is not base 64");
    if (Int(c, "f", 32) != 24) faults.push_back("not f=24: " + Str(c, "f"));
    const int id = Int(c, "i");
    const std::string a = Str(c, "a");
    if (a == "T") {
      Image image;
      image.width = Int(c, "s");
      image.height = Int(c, "v");
      image.cols = Int(c, "c");
      image.rows = Int(c, "r");
      image.placed = true;
      if (bytes.size() != size_t(image.width) * image.height * 3) faults.push_back("whole image of the wrong size");
      image.rgb = std::move(bytes);
      images[id] = std::move(image);
      ++wholes;
      return 1;
    }
    if (a == "f") {
      auto it = images.find(id);
      if (it == images.end() || !it->second.placed) {
        faults.push_back("a frame edit of an image not shown");
        return 1;
      }
      if (Int(c, "r") != 1 || Int(c, "X") != 1) faults.push_back("not a replacement in the root frame");
      Image& image = it->second;
      const int x = Int(c, "x"), y = Int(c, "y"), w = Int(c, "s"), h = Int(c, "v");
      if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > image.width || y + h > image.height ||
          bytes.size() != size_t(w) * h * 3) {
        faults.push_back("a rectangle outside the image or of the wrong size");
        return 1;
      }
      for (int row = 0; row < h; ++row) {
        std::copy(bytes.begin() + size_t(row) * w * 3, bytes.begin() + size_t(row + 1) * w * 3,
                  image.rgb.begin() + (size_t(y + row) * image.width + x) * 3);
      }
      edits.push_back({x, y, x + w, y + h});
      return 1;
    }
    faults.push_back("a transfer of action " + a);
    return 1;
  }
};

}  // namespace testutil
