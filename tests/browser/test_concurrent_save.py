"""Two administrators on the same page: the one who saves second, from the form
shown before the other's save, writes nothing and is shown the current settings."""

import os
import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "pref" file: the mark FE FF, then UCS-2 big-endian."""
    return b"\xfe\xff" + text.encode("utf-16-be")


NOTICE = ("These settings changed since this page was opened. Nothing was "
          "saved. The page now shows the current settings: make your changes again and save.")


class ConcurrentSave(BrowserTest):
    def openSystem5250(self):
        """The system-wide 5250 page from the main menu, in the window shown now."""
        self.startMainMenu("alice")
        self.clickButton("5250 emulator")
        self.clickButton("Open")
        self.checkPage("concurrent_opened", "System-wide 5250 emulator preferences")

    def type(self, ident, text):
        field = self.driver.find_element(By.ID, ident)
        field.clear()
        field.send_keys(text)

    def value(self, ident):
        return self.driver.find_element(By.ID, ident).get_attribute("value")

    def notices(self):
        return [n.text for n in self.driver.find_elements(By.CSS_SELECTOR, ".notice")]

    def test_a_stale_form_never_undoes_another_save(self):
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/TL5250/pref")
        self.assertFalse(os.path.exists(stored), "another test left " + stored)
        self.addCleanup(lambda: os.path.exists(stored) and os.remove(stored))
        d = self.driver
        # B opens the page in one window ...
        second = d.current_window_handle
        self.openSystem5250()
        # ... A opens it in another, changes AutoConnect and saves.
        d.switch_to.new_window("tab")
        other = d.current_window_handle
        self.addCleanup(lambda: (d.switch_to.window(other), d.close(), d.switch_to.window(second)))
        d.execute_cdp_cmd("Network.enable", {})
        self.openSystem5250()
        self.type("p-autoconnect", "true")
        self.clickButton("Save")
        self.checkPage("concurrent_first_saved", "5250 emulator", "Tessel Manager - Choose the scope")
        with open(stored, "rb") as f:
            first = f.read()
        self.assertEqual(first, ucs2("TL5250*AutoConnect: true\n"))

        # B changes the port on the page B was shown and saves: nothing is written,
        # the notice says why, and the page shows A's value.
        d.switch_to.window(second)
        self.type("p-port", "2323")
        self.clickButton("Save")
        self.checkPage("concurrent_second_refused", "System-wide 5250 emulator preferences")
        self.assertIn(NOTICE, self.notices())
        self.assertNotIn("Saved: the settings for all users.", self.notices())
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(self.value("p-autoconnect"), "true")
        self.assertEqual(self.value("p-port"), "DEFAULT")

        # Made again on the page as it is now, B's change joins A's.
        self.type("p-port", "2323")
        self.clickButton("Save")
        self.checkPage("concurrent_second_saved", "5250 emulator", "Tessel Manager - Choose the scope")
        self.assertIn("Saved: the settings for all users.", self.notices())
        with open(stored, "rb") as f:
            both = f.read().decode("utf-16-be").lstrip("\ufeff").splitlines()
        self.assertEqual(sorted(both), ["TL5250*AutoConnect: true", "TL5250*Port: 2323"])


if __name__ == "__main__":
    unittest.main()
