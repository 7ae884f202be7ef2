/*
 * Checks the JSON forms of the records behind hover areas, file drops, context shares, file
 * inspection and screenshots, and the strict reading of crop rectangles. The written texts are
 * produced while the golden table is being built, then compared in one loop, and a few goldens are
 * read back to show that the two directions agree. The crop rectangle cases run each text through
 * two entry points, one taking a parsed document and one taking raw text, and demand the same
 * value or the same error from both.
 */
#include "records/desktop.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

TEST(DesktopRecords, GoldenForms) {
  struct Golden {
    std::string written;
    std::string expected;
  };
  // Later checks pick rows by index (0, 1, 4 and 8), so a new row belongs at the end. The numbers
  // sit at the edges of their types: the smallest and largest 32-bit signed values, and
  // 18446744073709551615, the largest 64-bit unsigned one, which must come out as plain digits.
  // The smallest int is spelled as a subtraction because 2147483648 on its own does not fit an
  // int.
  const Golden goldens[] = {
      {hover_rect_to_json(std::nullopt), "null"},
      {hover_rect_to_json(HoverRect{-8, -2147483647 - 1, 1920, 2147483647}),
       R"({"x":-8,"y":-2147483648,"width":1920,"height":2147483647})"},
      {external_drop_to_json({{"/home/u/a b.txt", "/home/u/文件夹/c\\d.png"}, -5, 300}),
       R"({"paths":["/home/u/a b.txt","/home/u/文件夹/c\\d.png"],"x":-5,"y":300})"},
      {pending_context_share_to_json(std::nullopt), "null"},
      {pending_context_share_to_json(PendingContextShare{std::nullopt, {"/tmp/a"}}),
       R"({"peerId":null,"paths":["/tmp/a"]})"},
      {pending_context_share_to_json(PendingContextShare{"dev-1", {}}), R"({"peerId":"dev-1","paths":[]})"},
      {context_share_sent_to_json({"dev-1", "小明", {"/tmp/a", "/tmp/b"}}),
       R"({"peerId":"dev-1","nickname":"小明","paths":["/tmp/a","/tmp/b"]})"},
      {inspected_files_to_json({}), "[]"},
      {inspected_files_to_json({{"/tmp/a.txt", "a.txt", 18446744073709551615ull, true}, {"/", "/", 0, false}}),
       R"([{"path":"/tmp/a.txt","name":"a.txt","size":18446744073709551615,"exists":true},)"
       R"({"path":"/","name":"/","size":0,"exists":false}])"},
      {screenshot_result_to_json(ScreenshotResult{"/tmp/shot.png", 2560, 1440}),
       R"({"path":"/tmp/shot.png","width":2560,"height":1440})"},
      {screenshot_result_to_json(std::optional<ScreenshotResult>{}), "null"},
      {screenshot_result_to_json(std::optional<ScreenshotResult>{{"/tmp/s.png", 1, 2}}),
       R"({"path":"/tmp/s.png","width":1,"height":2})"},
  };
  for (const auto& g : goldens) EXPECT_EQ(g.written, g.expected);

  // The written-only records still read back from their own form.
  auto no_hover = json::read<std::optional<HoverRect>>(goldens[0].expected);
  // Two layers are checked here: the outer result says that reading worked, the inner optional
  // that the text held null.
  ASSERT_TRUE(no_hover);
  EXPECT_FALSE(no_hover->has_value());
  EXPECT_EQ(json::read<HoverRect>(goldens[1].expected), (HoverRect{-8, -2147483647 - 1, 1920, 2147483647}));
  EXPECT_EQ(json::read<PendingContextShare>(goldens[4].expected), (PendingContextShare{std::nullopt, {"/tmp/a"}}));
  EXPECT_EQ(json::read<std::vector<InspectedFile>>(goldens[8].expected)->size(), 2u);
}

TEST(CropRect, ReaderCases) {
  // The height is the largest u32, one below the 4294967296 that is refused as a width further
  // down.
  const CropRect sample{1, 2, 3, 4294967295u};
  testing::run_common_reader_cases(sample);
  EXPECT_EQ(json::to_json(sample), R"({"x":1,"y":2,"width":3,"height":4294967295})");

  struct Case {
    std::string text;
    std::optional<CropRect> expected;  // nullopt: must fail with `error`
    std::string error;
  };
  // All four fields are required, and the first absent one in declaration order is reported: with
  // both `x` and `height` gone, the error names `x`. Numbers must be written as integers, so
  // `10.0` and `1e1` fail although their value is whole, and the message shows `1e1` as `10.0`.
  // Errors inside a field start with its key, or with its index in array form, as in `[1]`.
  const Case cases[] = {
      {R"({"x":10,"y":20,"width":30,"height":40})", CropRect{10, 20, 30, 40}, ""},
      {R"({"height":40,"width":30,"y":20,"x":10,"label":{"a":[1]}})", CropRect{10, 20, 30, 40}, ""},
      {R"({"x":10,"y":20,"height":40})", std::nullopt, "missing field `width`"},
      {R"({"y":20,"width":30})", std::nullopt, "missing field `x`"},
      {R"({"x":10,"x":10,"y":20,"width":30,"height":40})", std::nullopt, "duplicate field `x`"},
      {R"([10,20,30,40])", CropRect{10, 20, 30, 40}, ""},
      {R"([10,20,30])", std::nullopt, "invalid length 3, expected struct CropRect with 4 elements"},
      {R"([10,20,30,40,50])", std::nullopt, "invalid length 5, expected fewer elements in array"},
      {R"({"x":10.5,"y":20,"width":30,"height":40})", std::nullopt,
       "x: invalid type: floating point `10.5`, expected u32"},
      {R"({"x":10.0,"y":20,"width":30,"height":40})", std::nullopt,
       "x: invalid type: floating point `10.0`, expected u32"},
      {R"({"x":1e1,"y":20,"width":30,"height":40})", std::nullopt,
       "x: invalid type: floating point `10.0`, expected u32"},
      {R"({"x":-1,"y":20,"width":30,"height":40})", std::nullopt, "x: invalid value: integer `-1`, expected u32"},
      {R"({"x":0,"y":0,"width":4294967296,"height":0})", std::nullopt,
       "width: invalid value: integer `4294967296`, expected u32"},
      {R"({"x":0,"y":null,"width":1,"height":1})", std::nullopt, "y: invalid type: null, expected u32"},
      {R"([0,"1",1,1])", std::nullopt, "[1]: invalid type: string \"1\", expected u32"},
      {R"("rect")", std::nullopt, "invalid type: string \"rect\", expected struct CropRect"},
      {"null", std::nullopt, "invalid type: null, expected struct CropRect"},
  };
  for (const auto& c : cases) {
    auto doc = json::Document::parse(c.text);
    // Each text must be well-formed JSON, so that the failures tested below come from the record
    // reader and not from the parser.
    ASSERT_TRUE(doc) << c.text;
    // Both overloads must return the same type for this braced list to compile. The list keeps the
    // two results alive for the whole inner loop.
    for (const auto& r : {read_crop_rect(doc->root()), read_crop_rect(std::string_view(c.text))}) {
      if (c.expected) {
        ASSERT_TRUE(r) << c.text << " -> " << r.error().message;
        EXPECT_EQ(*r, *c.expected) << c.text;
      } else {
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace corvane
