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
    def test_system_language_viewed_and_saved(self):
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/envvars.kvt")
        self.addCleanup(lambda: os.path.exists(stored) and os.remove(stored))

        self.startMainMenu("alice")
        self.clickButton("Language and locale")
        self.clickButton("Open")
        self.checkPage("language_system", "System-wide language and locale",
                       "Tessel Manager - System-wide language and locale", tag_names=True)
        for control in self.driver.find_elements(By.CSS_SELECTOR, "main input[type=text], main select"):
            ident = control.get_attribute("id")
            self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, 'label[for="%s"]' % ident),
                            "%s has no label" % ident)
        lang = Select(self.driver.find_element(By.ID, "l-lang"))
        self.assertEqual(lang.first_selected_option.get_attribute("value"), "DEFAULT")
        lang.select_by_value("DE_DE")
        self.clickButton("Save")
        self.checkPage("language_saved", "Language and locale", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            self.assertIn(ucs2("SET LANG DE_DE\r\n"), f.read())

        self.clickButton("Open")
        self.checkPage("language_again", "System-wide language and locale", tag_names=True)
        lang = Select(self.driver.find_element(By.ID, "l-lang"))
        self.assertEqual(lang.first_selected_option.get_attribute("value"), "DE_DE")


    def test_host_name_outside_the_page_code_page_shown_as_characters(self):
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/envvars.kvt")
        self.addCleanup(lambda: os.path.exists(stored) and os.remove(stored))

        self.startMainMenu("alice")
        self.clickButton("Language and locale")
        self.clickButton("Open")
        typed = "\u0141\u00f3d\u017a-\u65e5\u672c"
        host = self.driver.find_element(By.ID, "w-jserver")
        host.clear()
        host.send_keys(typed)
        self.clickButton("Save")
        self.checkPage("language_international_saved", "Language and locale", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            self.assertIn(ucs2("SET WNN_JSERVER %s\r\n" % typed), f.read())

        self.clickButton("Open")
        self.checkPage("language_international_again", "System-wide language and locale", tag_names=True)
        self.assertEqual(self.driver.find_element(By.ID, "w-jserver").get_attribute("value"), typed)


if __name__ == "__main__":
    unittest.main()
