"""The client preference pages: one page viewed and saved, and the file it wrote."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "pref" file: the mark FE FF, then UCS-2 big-endian."""
    return b"\xfe\xff" + text.encode("utf-16-be")


class Preferences(BrowserTest):
    def openSystem5250(self, content=None):
        """The system-wide 5250 page from the main menu, over a file holding content when
        given; the file it saves, removed at the end."""
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/TL5250/pref")
        self.assertFalse(os.path.exists(stored), "another test left " + stored)
        self.addCleanup(lambda: os.path.exists(stored) and os.remove(stored))
        if content is not None:
            os.makedirs(os.path.dirname(stored), exist_ok=True)
            with open(stored, "wb") as f:
                f.write(content)
        self.startMainMenu("alice")
        self.clickButton("5250 emulator")
        self.clickButton("Open")
        return stored

    def saveFontAndOpenAgain(self, stored, typed, shot):
        """Types the font, saves, checks the file, and opens the page again showing it."""
        font = self.driver.find_element(By.ID, "p-font")
        font.clear()
        font.send_keys(typed)
        self.clickButton("Save")
        self.checkPage(shot + "_saved", "5250 emulator", "Tessel Manager - Choose the scope")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".notice").text,
                         "Saved: the settings for all users.")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), ucs2("TL5250*Font: %s\n" % typed))

        self.clickButton("Open")
        self.checkPage(shot + "_again", "System-wide 5250 emulator preferences")
        self.assertEqual(self.driver.find_element(By.ID, "p-font").get_attribute("value"), typed)

    def test_system_5250_preferences_viewed_and_saved(self):
        stored = self.openSystem5250()
        self.checkPage("prefs_5250_system", "System-wide 5250 emulator preferences",
                       "Tessel Manager - System-wide 5250 emulator preferences")
        self.assertEqual(self.driver.find_element(By.ID, "p-font").get_attribute("value"), "DEFAULT")
        # Every control has its label.
        for control in self.driver.find_elements(By.CSS_SELECTOR, "main input[type=text], main select"):
            ident = control.get_attribute("id")
            self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, 'label[for="%s"]' % ident),
                            "%s has no label" % ident)

        # A value with markup characters is stored as typed and shown as typed.
        self.saveFontAndOpenAgain(stored, 'courier <b>"x" & y', "prefs_5250")

    def test_text_outside_the_page_code_page_kept_as_characters(self):
        # The page goes out in WINDOWS-1252: the browser sends the letters it lacks as
        # numeric references, and the file and the next view hold the letters.
        stored = self.openSystem5250()
        self.saveFontAndOpenAgain(stored, "J\u00fcrgen M\u00fcller \u0141\u00f3d\u017a \u65e5\u672c",
                                  "prefs_5250_international")
        # Saved again unchanged, the file stays as it is.
        before = os.stat(stored)
        self.clickButton("Save")
        self.checkPage("prefs_5250_international_unchanged", "5250 emulator", "Tessel Manager - Choose the scope")
        after = os.stat(stored)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

    def test_character_beyond_ucs2_kept_and_default_removes_a_number(self):
        # An editor's emoji is stored as a surrogate pair: the page shows it, an
        # unchanged save leaves the file alone, and a save that sets the port to
        # DEFAULT removes the port and keeps the emoji's line as it was.
        stored = self.openSystem5250(ucs2("TL5250*Font: \U0001F600 x\nTL5250*Port: 99\n"))
        self.assertEqual(self.driver.find_element(By.ID, "p-font").get_attribute("value"), "\U0001F600 x")
        before = os.stat(stored)
        self.clickButton("Save")
        self.checkPage("prefs_5250_beyond_ucs2_unchanged", "5250 emulator", "Tessel Manager - Choose the scope")
        after = os.stat(stored)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

        self.clickButton("Open")
        self.replaceAndSave(stored, "p-port", "99", "DEFAULT", "prefs_5250_port_default",
                            ucs2("TL5250*Font: \U0001F600 x\n"))

    def test_no_file_choices_saved_and_shown_as_chosen(self):
        # "No key maps" (a multiple list) and "No color map" chosen and saved write
        # "0"; the page opened again shows them as the choice, and saved so it writes
        # nothing.
        stored = self.openSystem5250()
        Select(self.driver.find_element(By.ID, "p-keymap")).select_by_visible_text("No key maps")
        Select(self.driver.find_element(By.ID, "p-colormap")).select_by_visible_text("No color map")
        self.clickButton("Save")
        self.checkPage("prefs_5250_no_files_saved", "5250 emulator", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            self.assertEqual(sorted(f.read()[2:].decode("utf-16-be").splitlines()),
                             ["TL5250*ColorMapPath: 0", "TL5250*KeymapPath: 0"])

        self.clickButton("Open")
        self.checkPage("prefs_5250_no_files_again", "System-wide 5250 emulator preferences")
        for ident, text in (("p-keymap", "No key maps"), ("p-colormap", "No color map")):
            chosen = Select(self.driver.find_element(By.ID, ident)).all_selected_options
            self.assertEqual([o.text for o in chosen], [text], ident)
        before = os.stat(stored)
        self.clickButton("Save")
        self.checkPage("prefs_5250_no_files_unchanged", "5250 emulator", "Tessel Manager - Choose the scope")
        after = os.stat(stored)
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

    def replaceAndSave(self, stored, ident, shown, typed, shot, expected):
        """Checks what a field shows, types over it, saves, and checks the file's bytes."""
        field = self.driver.find_element(By.ID, ident)
        self.assertEqual(field.get_attribute("value"), shown)
        field.clear()
        field.send_keys(typed)
        self.clickButton("Save")
        self.checkPage(shot, "5250 emulator", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), expected)

    def test_hand_edited_file_changes_only_the_changed_line(self):
        # A file edited by hand, in UTF-16LE with CR LF line ends, comments, a blank
        # line and its own spacing: a changed field rewrites its line in place, and
        # every other byte, the encoding and the line ends stay.
        def stored_as(font):
            text = ("! the branch's 5250 settings\r\n\r\n"
                    "TL5250*Port :  23 \r\n" + font + "! end\r\n")
            return b"\xff\xfe" + text.encode("utf-16-le")
        stored = self.openSystem5250(stored_as("   TL5250*Font:  courier \r\n"))
        self.replaceAndSave(stored, "p-font", "courier", "fixed", "prefs_5250_hand_edited_saved",
                            stored_as("TL5250*Font: fixed\r\n"))


if __name__ == "__main__":
    unittest.main()
