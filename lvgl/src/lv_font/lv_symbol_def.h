/* Symbol letters (private-use code points) as UTF-8 strings. */
#ifndef LV_SYMBOL_DEF_H
#define LV_SYMBOL_DEF_H

#define LV_SYMBOL_OK "\xef\x80\x8c"        /* U+F00C */
#define LV_SYMBOL_CLOSE "\xef\x80\x8d"     /* U+F00D */
#define LV_SYMBOL_LEFT "\xef\x81\x93"      /* U+F053 */
#define LV_SYMBOL_RIGHT "\xef\x81\x94"     /* U+F054 */
#define LV_SYMBOL_BACKSPACE "\xef\x95\x9a" /* U+F55A */
#define LV_SYMBOL_NEW_LINE "\xef\xa2\xa2"  /* U+F8A2 */

#endif
