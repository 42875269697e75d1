"""The startup programs page: viewed at system scope and at a user's, from stored files."""

import os
import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


def ucs2(text):
    """A stored "startup.kvt": the mark FE FF, then UCS-2 big-endian."""
    return b"\xfe\xff" + text.encode("utf-16-be")


class StartupPrograms(BrowserTest):
    def store(self, relative, text):
        path = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase", relative)
        self.assertFalse(os.path.exists(path), "another test left " + path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(ucs2(text))
        self.addCleanup(os.remove, path)

    def field(self, name):
        return self.driver.find_element(By.NAME, name).get_attribute("value")

    def checkLabels(self):
        """Every control a person fills in has its label."""
        controls = self.driver.find_elements(
            By.CSS_SELECTOR, "main input:not([type=hidden]), main select, main textarea")
        self.assertTrue(controls)
        for control in controls:
            labelled = self.driver.execute_script(
                "const c = arguments[0];"
                "return c.closest('label') !== null || (c.id && document.querySelector("
                "'label[for=\"' + c.id + '\"]') !== null);", control)
            self.assertTrue(labelled, "%s has no label" % control.get_attribute("name"))

    def test_programs_viewed_at_system_and_at_a_user(self):
        self.store("SysDef/startup.kvt",
                   "VERSION R3M0\r\nRUN tl5250 as400a -title \"Orders & <stock>\"\r\n"
                   "RUN webnav home.html\r\n")
        self.store("users/bob/startup.kvt",
                   "VERSION R3M0\r\nSOURCE ${KVT_GROUP_PREFS}/startup.kvt\r\nRUN tlterm -host vax1\r\n")

        self.startMainMenu("alice")
        self.clickButton("Startup programs")
        self.clickButton("Open")
        self.checkPage("startup_system", "System-wide startup programs",
                       "Tessel Manager - System-wide startup programs", tag_names=True)
        self.checkLabels()
        self.assertEqual(self.field("KVT_SUB_5250*HOSTNAME_1"), "as400a")
        self.assertEqual(self.field("KVT_SUB_5250*TITLE_1"), "Orders & <stock>")
        self.assertEqual(self.field("KVT_SUB_5250*HOSTNAME_2"), "")
        self.assertEqual(self.field("KVT_SUB_TL*URL_1"), "home.html")
        self.assertFalse(self.driver.find_elements(By.NAME, "KVT_SUB_TL*URL_2"))

        # Another scope: the user bob, chosen on the scope page without scripts' help.
        self.clickButton("Choose another scope")
        self.driver.find_element(By.ID, "scope-user").click()
        self.driver.find_element(By.ID, "user-name").send_keys("bob")
        self.clickButton("Open")
        self.checkPage("startup_user", "User startup programs",
                       "Tessel Manager - User startup programs", tag_names=True)
        self.checkLabels()
        self.assertEqual(self.field("KVT_SUB_VT320*HOSTNAME_1"), "vax1")
        self.assertEqual(self.field("KVT_SUB_5250*HOSTNAME_1"), "")
        self.assertEqual(self.hidden("KVT_TAG_USER"), "bob")


if __name__ == "__main__":
    unittest.main()
