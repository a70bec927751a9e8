// Every text of the board image's language table fits, in the board font, each label of fixed
// size that shows it (such a label cuts what does not fit): in every language, as the screens
// compose it (a page counter after a title, a date around a month's name).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../support/screen_fixture.h"
#include "language.h"
#include "layout_calendar.h"
#include "layout_home.h"
#include "lv_freetype.h"
#include "lvgl.h"
#include "password_guard.h"

namespace {

// The texts one label shows in the current language.
using texts_fn = std::function<std::vector<std::string>()>;

// The texts of rows, each as the label composes it (format: "%s" for the row's text).
texts_fn rows(std::vector<int> ids, const char *format = "%s")
{
    return [ids, format] {
        std::vector<std::string> out;
        for (int id : ids) {
            char text[256];
            std::snprintf(text, sizeof text, format, language_string_get(id));
            out.emplace_back(text);
        }
        return out;
    };
}

// A row with a number in it, as a screen composes it with each of the numbers given.
texts_fn row_with_numbers(int id, std::vector<unsigned> numbers)
{
    return [id, numbers] {
        std::vector<std::string> out;
        for (unsigned n : numbers) {
            char text[256];
            if (language_string_number(id, n, text, sizeof text))
                out.emplace_back(text);
            else
                out.emplace_back("(row " + std::to_string(id) + " has no number place)");
        }
        return out;
    };
}

// The home screen's and the photo frame's date line: every weekday with every month.
std::vector<std::string> date_lines()
{
    std::vector<std::string> out;
    for (int weekday = 1; weekday <= 7; weekday++)
        for (int month = 1; month <= 12; month++) {
            char text[128];
            if (home_date_text_format(text, sizeof text, language_current_get(), 2026, month, 28, weekday))
                out.emplace_back(text);
        }
    return out;
}

// The calendar's month line: every month.
std::vector<std::string> month_lines()
{
    constexpr int ROW_MONTH_BEFORE_JANUARY = 25;
    std::vector<std::string> out;
    for (int month = 1; month <= 12; month++) {
        char text[128];
        if (calendar_month_text_format(text, sizeof text, language_current_get(),
                                       language_string_get(ROW_MONTH_BEFORE_JANUARY + month), 2026, month, 28))
            out.emplace_back(text);
    }
    return out;
}

struct label_case {
    const char *label;
    lv_font_t **font;
    lv_coord_t width;
    texts_fn texts;
};

// The fixed-size labels that show rows of the table: where, font, width, what.
const std::vector<label_case> &labels()
{
    static const std::vector<label_case> all = {
        {"code keypad prompt (service password, security page, password page)", &lv_ft_font_28, 400,
         rows({211, 212})},
        // The keypads' prompt while wrong codes pause entry (the alarm screen's too): the
        // seconds left, 60 the widest.
        {"code keypad prompt: entry paused", &lv_ft_font_28, 400, row_with_numbers(LANGUAGE_ROW_CODE_PAUSED, {60, 8})},
        {"night mode page: start and end", &lv_ft_font_28, 95, rows({118, 119})},
        {"volume page: level titles", &lv_ft_font_28, 450, rows({179, 180, 181, 182})},
        {"Others page: door power state", &lv_ft_font_20, 100, rows({1, 2})},
        {"intercom screens: own room", &lv_ft_font_35, 301, rows({93, 94, 95, 96})},
        {"Wi-Fi page: connected network caption", &lv_ft_font_28, 830, rows({150})},
        {"calendar: weekday heads", &lv_ft_font_28, 80, rows({19, 20, 21, 22, 23, 24, 25})},
        {"calendar: month line", &lv_ft_font_28, 419, month_lines},
        {"playback: page title", &lv_ft_font_35, 460, rows({14}, "%s [0001/0001]")},
        {"photo and video viewer: title", &lv_ft_font_35, 460, rows({7, 8, 9, 10}, "%s[00001/00001]")},
        {"security page: armed status", &lv_ft_font_28, 355, rows({137})},
        {"cleaning screen: title", &lv_ft_font_40, 1280, rows({79})},
        {"standby screen: motion camera", &lv_ft_font_28, 125, rows({7, 8, 9, 10})},
        {"monitor screen: input name", &lv_ft_font_28, 150, rows({7, 8, 9, 10})},
        {"monitor screen: recording and snapshot", &lv_ft_font_25, 120, rows({206, 207})},
        {"monitoring tour: input name", &lv_ft_font_28, 150, rows({7, 8, 9, 10})},
        {"home screen and photo frame: date line", &lv_ft_font_30, 400, date_lines},
    };
    return all;
}

class LabelFitTest : public ScreenTest {};

TEST_F(LabelFitTest, EveryLanguagesTextsFitTheirLabels)
{
    board_image_install("/app/app/language.xls");
    ASSERT_EQ(init_language_xls_info(), 1);
    // A label of its text's size, measured as the screens' labels lay their text out (the
    // right-to-left scripts shaped first).
    lv_obj_t *probe = lv_label_create(lv_scr_act(), nullptr);
    ASSERT_NE(probe, nullptr);
    lv_label_set_long_mode(probe, LV_LABEL_LONG_EXPAND);
    int measured = 0;
    for (int column = 0; column < LANGUAGE_COLUMN_TOTAL; column++) {
        language_current_set(column);
        for (const label_case &c : labels()) {
            ASSERT_NE(*c.font, nullptr) << "the board font is missing";
            lv_obj_set_style_local_text_font(probe, LV_LABEL_PART_MAIN, LV_STATE_DEFAULT, *c.font);
            // One line of the font, whatever the label's height: the line is as high in every
            // language (the font's, English's too), only a second line would be cut.
            const lv_coord_t line = lv_font_get_line_height(*c.font);
            for (const std::string &text : c.texts()) {
                lv_label_set_text(probe, text.c_str());
                measured++;
                EXPECT_TRUE(lv_obj_get_width(probe) <= c.width && lv_obj_get_height(probe) <= line)
                    << language_string_get_in(0, column) << ", " << c.label << ": \"" << text << "\" is "
                    << lv_obj_get_width(probe) << " x " << lv_obj_get_height(probe) << ", the label " << c.width
                    << " wide, a line " << line << " high";
            }
        }
    }
    EXPECT_GT(measured, 17 * 100);
}

// The keypads' pause after wrong codes speaks every language of the image's table, not English
// in all of them: the guard's text is the table's own row in the current language.
TEST_F(LabelFitTest, TheKeypadsPauseSpeaksEveryLanguage)
{
    board_image_install("/app/app/language.xls");
    ASSERT_EQ(init_language_xls_info(), 1);
    password_guard_reset();
    for (int i = 0; i < PASSWORD_GUARD_TRIES; i++)
        password_guard_check(PASSWORD_GUARD_SECURITY, "0000", "4321");
    const std::string english = language_string_get_in(LANGUAGE_ROW_CODE_PAUSED, 0);
    std::set<std::string> texts;
    for (int column = 0; column < LANGUAGE_COLUMN_TOTAL; column++) {
        language_current_set(column);
        char want[256], shown[PASSWORD_GUARD_TEXT_SIZE];
        ASSERT_EQ(language_string_number(LANGUAGE_ROW_CODE_PAUSED, 60, want, sizeof want), 1) << column;
        ASSERT_EQ(password_guard_paused_text(PASSWORD_GUARD_SECURITY, shown, sizeof shown), 1);
        EXPECT_STREQ(shown, want) << column;
        EXPECT_NE(std::string(shown).find("60"), std::string::npos) << shown;
        if (column > 0) {
            EXPECT_NE(language_string_get(LANGUAGE_ROW_CODE_PAUSED), english) << language_string_get_in(0, column);
        }
        texts.insert(shown);
    }
    EXPECT_EQ(texts.size(), size_t(LANGUAGE_COLUMN_TOTAL));
    language_current_set(0);
    password_guard_reset();
}

}  // namespace
