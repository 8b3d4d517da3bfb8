// Implements lang.h.
#include "src3/lang.h"

#include <cstdint>
#include <cstring>

#include "src3/family.h"
#include "src3/registry.h"

// clang-format off
const char LANGUAGE_TABLE[] =
    "US  0000 Language Neutral\r\n"
    "    0400 Process Default Language\r\n"
    "AR  0401 Arabic (Saudi Arabia)\r\n"
    "AR  0801 Arabic (Iraq)\r\n"
    "AR  0c01 Arabic (Egypt)\r\n"
    "AR  1001 Arabic (Libya)\r\n"
    "AR  1401 Arabic (Algeria)\r\n"
    "AR  1801 Arabic (Morocco)\r\n"
    "AR  1c01 Arabic (Tunisia)\r\n"
    "AR  2001 Arabic (Oman)\r\n"
    "AR  2401 Arabic (Yemen)\r\n"
    "AR  2801 Arabic (Syria)\r\n"
    "AR  2c01 Arabic (Jordan)\r\n"
    "AR  3001 Arabic (Lebanon)\r\n"
    "AR  3401 Arabic (Kuwait)\r\n"
    "AR  3801 Arabic (U.A.E.)\r\n"
    "AR  3c01 Arabic (Bahrain)\r\n"
    "AR  4001 Arabic (Qatar)\r\n"
    "BU  0402 Bulgarian\r\n"
    "CA  0403 Catalan\r\n"
    "TCH 0404 Chinese (Taiwan Region)\r\n"
    "SCH 0804 Chinese (PRC)\r\n"
    "TCH 0c04 Chinese (Hong Kong SAR, PRC)\r\n"
    "TCH 1004 Chinese (Singapore)\r\n"
    "CZ  0405 Czech\r\n"
    "DK  0406 Danish\r\n"
    "GR  0407 German (Standard)\r\n"
    "GR  0807 German (Swiss)\r\n"
    "GR  0c07 German (Austrian)\r\n"
    "GR  1007 German (Luxembourg)\r\n"
    "GR  1407 German (Liechtenstein)\r\n"
    "GK  0408 Greek\r\n"
    "    0409 English (United States)\r\n"
    "    0809 English (United Kingdom)\r\n"
    "    0c09 English (Australian)\r\n"
    "    1009 English (Canadian)\r\n"
    "    1409 English (New Zealand)\r\n"
    "    1809 English (Ireland)\r\n"
    "    1c09 English (South Africa)\r\n"
    "    2009 English (Jamaica)\r\n"
    "    2409 English (Caribbean)\r\n"
    "    2809 English (Belize)\r\n"
    "    2c09 English (Trinidad)\r\n"
    "SP  040a Spanish (Traditional Sort)\r\n"
    "SP  080a Spanish (Mexican)\r\n"
    "SP  0c0a Spanish (Modern Sort)\r\n"
    "SP  100a Spanish (Guatemala)\r\n"
    "SP  140a Spanish (Costa Rica)\r\n"
    "SP  180a Spanish (Panama)\r\n"
    "SP  1c0a Spanish (Dominican Republic)\r\n"
    "SP  200a Spanish (Venezuela)\r\n"
    "SP  240a Spanish (Colombia)\r\n"
    "SP  280a Spanish (Peru)\r\n"
    "SP  2c0a Spanish (Argentina)\r\n"
    "SP  300a Spanish (Ecuador)\r\n"
    "SP  340a Spanish (Chile)\r\n"
    "SP  380a Spanish (Uruguay)\r\n"
    "SP  3c0a Spanish (Paraguay)\r\n"
    "SP  400a Spanish (Bolivia)\r\n"
    "SP  440a Spanish (El Salvador)\r\n"
    "SP  480a Spanish (Honduras)\r\n"
    "SP  4c0a Spanish (Nicaragua)\r\n"
    "SP  500a Spanish (Puerto Rico)\r\n"
    "FI  040b Finnish\r\n"
    "FR  040c French (Standard)\r\n"
    "FR  080c French (Belgian)\r\n"
    "FR  0c0c French (Canadian)\r\n"
    "FR  100c French (Swiss)\r\n"
    "FR  140c French (Luxembourg)\r\n"
    "HW  040d Hebrew\r\n"
    "HU  040e Hungarian\r\n"
    "IC  040f Icelandic\r\n"
    "IT  0410 Italian (Standard)\r\n"
    "IT  0810 Italian (Swiss)\r\n"
    "JP  0411 Japanese\r\n"
    "KO  0412 Korean\r\n"
    "KO  0812 Korean (Johab)\r\n"
    "NE  0413 Dutch (Standard)\r\n"
    "NE  0813 Dutch (Belgian)\r\n"
    "NO  0414 Norwegian (Bokmal)\r\n"
    "NO  0814 Norwegian (Nynorsk)\r\n"
    "PO  0415 Polish\r\n"
    "PT  0416 Portuguese (Brazilian)\r\n"
    "PT  0816 Portuguese (Standard)\r\n"
    "RO  0418 Romanian\r\n"
    "RU  0419 Russian\r\n"
    "CR  041a Croatian\r\n"
    "SB  081a Serbian (Latin)\r\n"
    "SB  0c1a Serbian (Cyrillic)\r\n"
    "SV  041b Slovak\r\n"
    "AB  041c Albanian\r\n"
    "SW  041d Swedish\r\n"
    "SW  081d Swedish (Finland)\r\n"
    "TA  041e Thai\r\n"
    "TK  041f Turkish\r\n"
    "ID  0421 Indonesian\r\n"
    "UR  0422 Ukrainian\r\n"
    "    0423 Belarusian\r\n"
    "    0424 Slovenian\r\n"
    "    0425 Estonian\r\n"
    "    0426 Latvian\r\n"
    "    0427 Lithuanian\r\n"
    "    0429 Farsi\r\n"
    "    042a Vietnamese\r\n"
    "    042d Basque\r\n"
    "    0436 Afrikaans\r\n"
    "    0438 Faeroese\r\n";
// clang-format on

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The six white-space characters of the C library, decided without its
// locale. The terminating zero is none of them, so no scan passes the end.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int SParseHex(const char* text) {
    // Unsigned so that digits past the eighth shift out instead of overflowing.
    uint32_t value = 0;
    // Parsing stops at the first character that is not a hex digit: "1a" gives 26, "12z" gives 18,
    // and text with no leading digit gives 0.
    for (const char* p = text; *p; ++p) {
        char c = *p;
        // Lower-case letters are folded to upper case, so 'a' to 'f' read like 'A' to 'F'; any
        // other letter reaches the break.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // Each digit shifts the value four bits left. Because uint32_t arithmetic wraps, a ninth
        // digit pushes the first one out.
        value = value * 16 + digit;
    }
    return static_cast<int>(value);
}

int SGetSystemLangId() {
    // On the 9x family the locale is hex text in the registry, read through SParseHex. A missing
    // value gives 0, which equals neutralLangId, so both codes then come from the rows with
    // identifier 0.
    if (SIsWin9x()) {
        SStrA locale;
        if (!SRegReadStringA(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale",
                             nullptr, locale))
            return 0;
        return SParseHex(locale.Text());
    }
    // GetSystemDefaultLangID returns a 16-bit LANGID, and widening it through unsigned keeps the
    // result non-negative.
    return static_cast<int>(static_cast<unsigned>(GetSystemDefaultLangID()));
}

SLang::SLang() {
    Parse(LANGUAGE_TABLE);
}

void SLang::Parse(const char* text) {
    // The two identifiers are set afresh on each Parse, so matching does not depend on earlier
    // calls; only the codes carry over.
    neutralLangId = 0;
    systemLangId = SGetSystemLangId();

    const char* line = text;
    for (;;) {
        // Where the search for the line's end starts: a row's identifier may
        // sit on the next line, and that line then belongs to the row.
        const char* rest = line;
        // Only a line that starts with a letter is a row. A line starting with a blank never
        // reaches the identifier parse and is passed over by the line-end search below.
        if (IsAsciiLetter(*line)) {
            const char* codeEnd = line;
            // The code runs to the first white space or the text's end. For "XY  1a2b Name", the
            // code is "XY" and id then points at "1a2b".
            while (*codeEnd && !IsWhiteSpace(*codeEnd))
                ++codeEnd;
            const char* id = codeEnd;
            // White space here includes CR and LF, so the identifier may sit on the next line. The
            // terminating zero is not white space, so the skip stops at the text's end.
            while (IsWhiteSpace(*id))
                ++id;
            const int langId = SParseHex(id);
            // Identifier 0 is tested first in the choice below. When the system's identifier is
            // also 0, a matching row fills only defaultCode, and primaryCode takes that code at
            // the end.
            if (langId == neutralLangId || langId == systemLangId) {
                SStrA code;
                code.AssignN(line, static_cast<int32_t>(codeEnd - line));
                (langId == neutralLangId ? defaultCode : primaryCode).Assign(code);
            }
            // Starting the line-end search at the identifier keeps a row that spans two lines from
            // having its second line read as a new row.
            rest = id;
        }
        const char* lf = std::strchr(rest, '\n');
        // The loop ends at the last LF; a LF followed directly by the terminating zero ends it
        // too, so no empty final line is read. A last line without a LF has already been handled
        // by the time this check runs.
        if (!lf || lf[1] == '\0')
            break;
        line = lf + 1;
    }
    // The fallback is applied only after the whole text, so a system row anywhere in the table
    // wins over the neutral rows.
    if (primaryCode.Length() == 0)
        primaryCode = defaultCode;
}
