"""What an administrator sees of values the pages' lists do not offer, and of a row
that cannot be stored: a hand-edited system language file shown as it stands and
kept when only one locale changes; a printer queue typed without its server refused
by that field, the form kept as typed and no file written."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "envvars.kvt" text: UCS-2 big-endian after the mark FE FF."""
    return b"\xfe\xff" + text.encode("utf-16-be")


def keepFile(test, path):
    """Puts the file back as it was (or removes it) when the test ends."""
    before = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            before = f.read()

    def restore():
        if before is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(before)
    test.addCleanup(restore)


class StoredValues(BrowserTest):
    def test_language_keeps_what_its_lists_cannot_offer(self):
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/envvars.kvt")
        keepFile(self, stored)
        lines = ["VERSION R3M0\r\n", "SET LANG DE_DE.UTF-8\r\n", "SET LC_MONETARY C\r\n",
                 "SET LC_NUMERIC POSIX\r\n", "SET LC_TIME FR_FR\r\n"]
        with open(stored, "wb") as f:
            f.write(ucs2("".join(lines)))

        self.startMainMenu("alice")
        self.clickButton("Language and locale")
        self.clickButton("Open")
        title = "System-wide language and locale"
        self.checkPage("stored_language", title, "Tessel Manager - " + title, tag_names=True)
        # Each stored value is the list's choice, as it stands.
        for ident, value in (("l-lang", "DE_DE.UTF-8"), ("l-monetary", "C"), ("l-numeric", "POSIX"),
                             ("l-time", "FR_FR"), ("l-ctype", "DEFAULT")):
            chosen = Select(self.driver.find_element(By.ID, ident)).first_selected_option
            self.assertEqual(chosen.get_attribute("value"), value, ident)
            self.assertTrue(chosen.text.startswith(value), "%s shows %r" % (ident, chosen.text))

        Select(self.driver.find_element(By.ID, "l-time")).select_by_value("DE_DE")
        self.clickButton("Save")
        self.checkPage("stored_language_saved", "Language and locale", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), ucs2("".join(lines[:4]) + "SET LC_TIME DE_DE\r\n"))

        self.clickButton("Open")
        self.checkPage("stored_language_again", title, tag_names=True)
        lang = Select(self.driver.find_element(By.ID, "l-lang"))
        self.assertEqual(lang.first_selected_option.get_attribute("value"), "DE_DE.UTF-8")

    def test_printer_without_its_server_is_refused_as_typed(self):
        configs = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/prodbase/configs")
        stored = os.path.join(configs, "defaults.kvt")
        keepFile(self, stored)
        keepFile(self, os.path.join(configs, "defaults.dft"))
        with open(stored, "rb") as f:
            before = f.read()

        self.startMainMenu("alice")
        self.clickButton("Printers")
        self.clickButton("Open")
        title = "System-wide printer settings"
        self.checkPage("row_printer_new", title, "Tessel Manager - " + title)
        queue = self.driver.find_element(By.NAME, "KVT_print_lpr_servers__queue_name_1")
        queue.send_keys("q2")
        self.clickButton("Save")
        self.checkPage("row_printer_refused", title, "Tessel Manager - " + title)
        notice = self.driver.find_element(By.CSS_SELECTOR, "[role=alert]").text
        self.assertIn("Nothing was saved", notice)
        self.assertIn("cannot stay empty", notice)
        self.assertIn("server", notice.lower())
        self.assertNotIn("Saved:", self.driver.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(self.driver.find_element(By.NAME, "KVT_print_lpr_servers__queue_name_1")
                         .get_attribute("value"), "q2")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), before)

        # The server filled in, the same form saves the printer.
        self.driver.find_element(By.NAME, "KVT_print_lpr_servers__server_1").send_keys("lp2.example")
        self.clickButton("Save")
        self.checkPage("row_printer_saved", "Printers")
        with open(stored, "rb") as f:
            self.assertIn(b'{"lp2.example" "q2" "ps"', f.read())


if __name__ == "__main__":
    unittest.main()
