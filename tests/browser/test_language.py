"""The language page: viewed at system scope, a locale chosen and saved, and the file it wrote."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "envvars.kvt" text: UCS-2 big-endian (after the mark FE FF)."""
    return text.encode("utf-16-be")


class Language(BrowserTest):
    def openSystemLanguage(self, shot):
        """The system-wide language page from the main menu; the file it saves, removed at the end."""
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/envvars.kvt")
        self.addCleanup(lambda: os.path.exists(stored) and os.remove(stored))
        self.startMainMenu("alice")
        self.clickButton("Language and locale")
        self.clickButton("Open")
        self.checkPage(shot, "System-wide language and locale",
                       "Tessel Manager - System-wide language and locale", tag_names=True)
        return stored

    def saveAndOpenAgain(self, stored, line, shot):
        """Saves, checks that the file holds line, and opens the page again."""
        self.clickButton("Save")
        self.checkPage(shot + "_saved", "Language and locale", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            self.assertIn(ucs2(line), f.read())
        self.clickButton("Open")
        self.checkPage(shot + "_again", "System-wide language and locale", tag_names=True)

    def test_system_language_viewed_and_saved(self):
        stored = self.openSystemLanguage("language_system")
        for control in self.driver.find_elements(By.CSS_SELECTOR, "main input[type=text], main select"):
            ident = control.get_attribute("id")
            self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, 'label[for="%s"]' % ident),
                            "%s has no label" % ident)
        lang = Select(self.driver.find_element(By.ID, "l-lang"))
        self.assertEqual(lang.first_selected_option.get_attribute("value"), "DEFAULT")
        lang.select_by_value("DE_DE")
        self.saveAndOpenAgain(stored, "SET LANG DE_DE\r\n", "language")
        lang = Select(self.driver.find_element(By.ID, "l-lang"))
        self.assertEqual(lang.first_selected_option.get_attribute("value"), "DE_DE")

    def test_host_name_outside_the_page_code_page_shown_as_characters(self):
        # The page goes out in WINDOWS-1252: the browser sends the letters it lacks as
        # numeric references, and the file and the next view hold the letters.
        stored = self.openSystemLanguage("language_international")
        typed = "\u0141\u00f3d\u017a-\u65e5\u672c"
        host = self.driver.find_element(By.ID, "w-jserver")
        host.clear()
        host.send_keys(typed)
        self.saveAndOpenAgain(stored, "SET WNN_JSERVER %s\r\n" % typed, "language_international")
        self.assertEqual(self.driver.find_element(By.ID, "w-jserver").get_attribute("value"), typed)


if __name__ == "__main__":
    unittest.main()
