"""The startup programs page saved from a browser: one row changed, Apply shows it
without writing, Save writes the system's "startup.kvt"."""

import os
import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "startup.kvt" text: UCS-2 big-endian (after the mark FE FF)."""
    return text.encode("utf-16-be")


class StartupSave(BrowserTest):
    def stored(self):
        with open(self.startup, "rb") as f:
            return f.read()

    def field(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, 'input[name="%s"]' % name)

    def test_system_program_row_changed_applied_and_saved(self):
        sysdef = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef")
        self.startup = os.path.join(sysdef, "startup.kvt")
        for name in ("startup.kvt", "envvars.kvt"):
            path = os.path.join(sysdef, name)
            if not os.path.exists(path):
                self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))

        self.startMainMenu("alice")
        self.clickButton("Startup programs")
        self.clickButton("Open")
        self.checkPage("startup_system", "System-wide startup programs", tag_names=True)
        host = self.field("KVT_SUB_5250*HOSTNAME_1")
        host.clear()
        host.send_keys("as400x")
        self.clickButton("Save")
        self.checkPage("startup_saved", "Startup programs", "Tessel Manager - Choose the scope")
        self.assertIn(ucs2("RUN tl5250 as400x\r\n"), self.stored())

        # The saved row is shown; a change applied is shown and not yet written.
        self.clickButton("Open")
        host = self.field("KVT_SUB_5250*HOSTNAME_1")
        self.assertEqual(host.get_attribute("value"), "as400x")
        host.clear()
        host.send_keys("as400y")
        self.clickButton("Apply")
        self.checkPage("startup_applied", "System-wide startup programs", tag_names=True)
        self.assertEqual(self.field("KVT_SUB_5250*HOSTNAME_1").get_attribute("value"), "as400y")
        self.assertIn(ucs2("RUN tl5250 as400x\r\n"), self.stored())
        self.clickButton("Save")
        self.assertIn(ucs2("RUN tl5250 as400y\r\n"), self.stored())
        self.assertNotIn(ucs2("as400x"), self.stored())


if __name__ == "__main__":
    unittest.main()
