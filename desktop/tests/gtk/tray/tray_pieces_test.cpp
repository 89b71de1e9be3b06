// The parts of the tray code that need no display: key names in GDK's terms, the pixbuf of the
// tray image and the choice of a template image's colour.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/gtk/keys.h"
#include "platform/gtk/template_image.h"
#include "platform/shell/shortcut.h"

namespace {

using platform::gtk::Rgb;

// One shortcut text with the accelerator text, key value and modifier mask expected from it. The
// mask is a plain guint because combining GDK flags with | gives an integer.
struct AcceleratorCase {
  const char* text;
  const char* keybinder;
  guint keyval;
  guint modifiers;
};

class Accelerator : public testing::TestWithParam<AcceleratorCase> {};

// Both conversions start from the same parsed shortcut, and GTK's reading of the text must then
// agree with the key value and mask. For example, "CommandOrControl+," has to give "<Ctrl>comma"
// as text, and GDK_KEY_comma with GDK_CONTROL_MASK as keys.
TEST_P(Accelerator, IsTheKeySymbolAndModifiersOfTheShortcut) {
  const auto& expected = GetParam();
  auto shortcut = platform::parse_shortcut(expected.text);
  ASSERT_TRUE(shortcut.has_value()) << shortcut.error();
  auto text = platform::gtk::keybinder_accelerator_of(*shortcut);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, expected.keybinder);
  auto keys = platform::gtk::gdk_accelerator_of(*shortcut);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  EXPECT_EQ(keys->keyval, expected.keyval);
  EXPECT_EQ(static_cast<guint>(keys->modifiers), expected.modifiers);
  // What GTK itself reads back from the text is the same combination.
  guint parsed_key = 0;
  GdkModifierType parsed_modifiers;
  // GTK stores zero in both results when it cannot read the text, so an unreadable accelerator
  // fails the key comparison.
  gtk_accelerator_parse(text->c_str(), &parsed_key, &parsed_modifiers);
  EXPECT_EQ(parsed_key, expected.keyval);
  EXPECT_EQ(static_cast<guint>(parsed_modifiers), expected.modifiers);
}

// The rows cover the spellings that differ between the two sides: letters become lower case,
// punctuation becomes a symbol name, and Enter becomes Return. The last row has no modifier, so
// its text has no bracketed part and its mask is 0.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, Accelerator,
    testing::Values(
        AcceleratorCase{"CommandOrControl+Alt+H", "<Ctrl><Alt>h", GDK_KEY_h,
                        GDK_CONTROL_MASK | GDK_MOD1_MASK},
        AcceleratorCase{"CommandOrControl+,", "<Ctrl>comma", GDK_KEY_comma, GDK_CONTROL_MASK},
        AcceleratorCase{"Shift+Super+F12", "<Shift><Super>F12", GDK_KEY_F12,
                        GDK_SHIFT_MASK | GDK_SUPER_MASK},
        AcceleratorCase{"Alt+Space", "<Alt>space", GDK_KEY_space, GDK_MOD1_MASK},
        AcceleratorCase{"Ctrl+Enter", "<Ctrl>Return", GDK_KEY_Return, GDK_CONTROL_MASK},
        AcceleratorCase{"Ctrl+PageDown", "<Ctrl>Page_Down", GDK_KEY_Page_Down, GDK_CONTROL_MASK},
        AcceleratorCase{"Ctrl+7", "<Ctrl>7", GDK_KEY_7, GDK_CONTROL_MASK},
        AcceleratorCase{"Ctrl+/", "<Ctrl>slash", GDK_KEY_slash, GDK_CONTROL_MASK},
        AcceleratorCase{"Ctrl+`", "<Ctrl>grave", GDK_KEY_grave, GDK_CONTROL_MASK},
        AcceleratorCase{"Backspace", "BackSpace", GDK_KEY_BackSpace, 0}));

TEST(Accelerator, KeyWithoutSymbolIsAnError) {
  // The shortcut is built directly instead of being parsed, so the unknown key name reaches both
  // conversions.
  const platform::Shortcut shortcut{platform::kControl, "Nonsense"};
  EXPECT_FALSE(platform::gtk::keybinder_accelerator_of(shortcut).has_value());
  EXPECT_FALSE(platform::gtk::gdk_accelerator_of(shortcut).has_value());
}

// Four bytes per pixel in red, green, blue, alpha order. The first pixel is fully transparent but
// has a colour, which shows whether colour survives at alpha 0; the second is black with alpha
// 200.
platform::Image two_pixels() {
  platform::Image image;
  image.width = 2;
  image.height = 1;
  image.rgba = {10, 20, 30, 0, 0, 0, 0, 200};
  return image;
}

std::vector<guchar> pixels_of(GdkPixbuf* pixbuf) {
  const guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  // Eight bytes are one row of two pixels with four channels, so this fits pixbufs made from
  // two_pixels and needs no row stride.
  return {data, data + 8};
}

TEST(TrayPixbuf, KeepsThePixelsAsTheyAre) {
  auto pixbuf = platform::gtk::pixbuf_of(two_pixels(), std::nullopt);
  ASSERT_TRUE(pixbuf.has_value()) << pixbuf.error();
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf->get()), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf->get()));
  EXPECT_EQ(pixels_of(pixbuf->get()), (std::vector<guchar>{10, 20, 30, 0, 0, 0, 0, 200}));
}

TEST(TrayPixbuf, TintPaintsEveryPixelAndKeepsTheAlpha) {
  auto pixbuf = platform::gtk::pixbuf_of(two_pixels(), Rgb{1, 2, 3});
  ASSERT_TRUE(pixbuf.has_value()) << pixbuf.error();
  // Red, green and blue are replaced even where the pixel is transparent: 10, 20, 30, 0 becomes 1,
  // 2, 3, 0.
  EXPECT_EQ(pixels_of(pixbuf->get()), (std::vector<guchar>{1, 2, 3, 0, 1, 2, 3, 200}));
}

TEST(TrayPixbuf, ImageWithoutPixelsOrWithTheWrongSizeIsAnError) {
  platform::Image empty;
  EXPECT_FALSE(platform::gtk::pixbuf_of(empty, std::nullopt).has_value());
  platform::Image short_image = two_pixels();
  // A 2 by 1 image needs 8 bytes, and removing one leaves 7, so the size check must compare the
  // data with the dimensions.
  short_image.rgba.pop_back();
  EXPECT_FALSE(platform::gtk::pixbuf_of(short_image, std::nullopt).has_value());
}

// The name also becomes the suffix of the generated test, so it must be unique and made of
// letters, digits and underscores.
struct ColourCase {
  const char* name;
  platform::gtk::TrayLook look;
  Rgb drawn;
};

// GoogleTest finds this through the argument's namespace and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const ColourCase& colour, std::ostream* out) {
  *out << colour.name;
}

class TemplateColour : public testing::TestWithParam<ColourCase> {};

TEST_P(TemplateColour, StandsOutFromTheTray) {
  EXPECT_EQ(platform::gtk::template_colour(GetParam().look), GetParam().drawn);
}

// Components run from 0 to 1 and are expected as rounded bytes: 0.18, 0.20 and 0.21 times 255 give
// 46, 51 and 54, and 0.93 gives 237.
const GdkRGBA kDarkText{0.18, 0.20, 0.21, 1.0};
const GdkRGBA kLightText{0.93, 0.93, 0.93, 1.0};
constexpr Rgb kLight = platform::gtk::kLightTemplateColour;
constexpr Rgb kDark = platform::gtk::kDarkTemplateColour;

// A published colour wins over everything else. Otherwise the text colour is kept where it
// contrasts with the tray, and replaced by the light or dark constant where it does not: dark text
// at 0.1 gives kLight, light text at 0.8 gives kDark. With the tray unknown, light text is kept,
// while dark text or no information gives kLight.
INSTANTIATE_TEST_SUITE_P(
    Trays, TemplateColour,
    testing::Values(
        ColourCase{"published_colour_wins", {Rgb{200, 10, 10}, kLightText, 0.9}, {200, 10, 10}},
        ColourCase{"dark_text_on_light_tray", {std::nullopt, kDarkText, 0.85}, {46, 51, 54}},
        ColourCase{"dark_text_on_dark_tray", {std::nullopt, kDarkText, 0.1}, kLight},
        ColourCase{"light_text_on_dark_tray", {std::nullopt, kLightText, 0.1}, {237, 237, 237}},
        ColourCase{"light_text_on_light_tray", {std::nullopt, kLightText, 0.8}, kDark},
        ColourCase{"no_text_colour_light_tray", {std::nullopt, std::nullopt, 0.7}, kDark},
        ColourCase{"no_text_colour_dark_tray", {std::nullopt, std::nullopt, 0.2}, kLight},
        ColourCase{
            "tray_unknown_light_text", {std::nullopt, kLightText, std::nullopt}, {237, 237, 237}},
        ColourCase{"tray_unknown_dark_text", {std::nullopt, kDarkText, std::nullopt}, kLight},
        ColourCase{"nothing_known", {}, kLight}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

}  // namespace
