"""Two administrators on the same page: the one who saves second, from the form
shown before the other's save, writes nothing and is shown the current settings. A save
held up by another writer of the settings, and a value the page does not take, answer
with the page's form as it was typed and a notice that says why nothing was saved, so
the administrator saves again without typing anything twice."""

import fcntl
import os
import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "pref" file: the mark FE FF, then UCS-2 big-endian."""
    return b"\xfe\xff" + text.encode("utf-16-be")


NOTICE = ("These settings changed since this page was opened. Nothing was "
          "saved. The page now shows the current settings: make your changes again and save.")


class System5250Page(BrowserTest):
    """The system-wide 5250 preferences, which these tests save (no tests of its own)."""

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

    def storedFile(self):
        """The page's file, which no test before left, removed after the test."""
        stored = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef/TL5250/pref")
        self.assertFalse(os.path.exists(stored), "another test left " + stored)
        self.addCleanup(lambda: os.path.exists(stored) and os.remove(stored))
        return stored


class ConcurrentSave(System5250Page):
    def test_a_stale_form_never_undoes_another_save(self):
        stored = self.storedFile()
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


class HeldOrRefusedSave(System5250Page):
    """Saves that write nothing and keep the form as it was typed."""

    @classmethod
    def setUpClass(cls):
        # The programs wait a short while for the settings lock: the wait, not its
        # length, is what these tests hold up.
        os.environ["KVT_LOCK_WAIT_MS"] = "300"
        try:
            super().setUpClass()
        finally:
            del os.environ["KVT_LOCK_WAIT_MS"]

    def test_a_save_held_up_by_the_settings_lock_keeps_what_was_typed(self):
        stored = self.storedFile()
        self.openSystem5250()
        lock = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/.kvt_settings.lock")
        if not os.path.exists(lock):
            # The first save makes the lock file (scripts/run makes it on an install).
            self.clickButton("Save")
            self.openSystem5250()
        self.assertTrue(os.path.exists(lock))
        self.type("p-port", "2323")
        with open(lock, "rb") as held:
            # Held as another save holds it, for the whole of this save's wait.
            fcntl.flock(held, fcntl.LOCK_EX)
            self.clickButton("Save")
            self.checkPage("lock_busy", "System-wide 5250 emulator preferences")
        notice = " ".join(self.notices())
        self.assertIn("Another save of the settings, or the migration, is under way: nothing was saved.", notice)
        self.assertIn("KVT7090", notice)
        self.assertIn("The form below still holds what you typed", notice)
        self.assertNotIn("KVT7501", self.driver.page_source)
        self.assertEqual(self.value("p-port"), "2323")
        self.assertFalse(os.path.exists(stored), "nothing written")

        # The other writer done, the same page saves as it stands.
        self.clickButton("Save")
        self.checkPage("lock_saved", "5250 emulator", "Tessel Manager - Choose the scope")
        self.assertIn("Saved: the settings for all users.", self.notices())
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), ucs2("TL5250*Port: 2323\n"))

    def test_a_value_the_page_does_not_take_is_named_by_its_label(self):
        stored = self.storedFile()
        self.openSystem5250()
        self.type("p-autoconnect", "true")
        self.type("p-port", "99999")
        self.clickButton("Save")
        self.checkPage("refused_port", "System-wide 5250 emulator preferences")
        notice = " ".join(self.notices())
        self.assertIn("Nothing was saved.", notice)
        self.assertIn('The field Telnet port cannot take "99999"', notice)
        # Every field as typed, the refused one and the others.
        self.assertEqual(self.value("p-port"), "99999")
        self.assertEqual(self.value("p-autoconnect"), "true")
        self.assertFalse(os.path.exists(stored), "nothing written")


if __name__ == "__main__":
    unittest.main()
