"""The startup pages saved from a browser: on the programs page one row changed,
Apply shows it without writing, Save writes the system's "startup.kvt"; on the
environment-variables page a name that is no variable name, and on the programs
page a Java program without its class path, bring the page back as typed, with a
notice, and the corrected entry saves; a hand-edited program's switch values that the
row's lists do not offer are shown selected in those lists, and a choice made in a
list replaces the stored switch."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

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

    def useSystemFiles(self):
        """The system's files, removed at the end when the test made them."""
        sysdef = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/userbase/SysDef")
        self.startup = os.path.join(sysdef, "startup.kvt")
        for name in ("startup.kvt", "envvars.kvt"):
            path = os.path.join(sysdef, name)
            if not os.path.exists(path):
                self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))

    def test_system_program_row_changed_applied_and_saved(self):
        self.useSystemFiles()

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

    def test_list_choice_replaces_a_stored_value_it_does_not_offer(self):
        self.useSystemFiles()
        before = self.stored() if os.path.exists(self.startup) else None

        def restore():
            if before is None:
                if os.path.exists(self.startup):
                    os.remove(self.startup)
            else:
                with open(self.startup, "wb") as f:
                    f.write(before)
        self.addCleanup(restore)
        head = "VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n"
        with open(self.startup, "wb") as f:
            f.write(b"\xfe\xff" + ucs2(head + 'RUN tl5250 hosta -title "My title" -image weird\r\n'
                                        "RUN tl3270 hostb -cols 100 -rows 50 -port 99999\r\n"))

        self.startMainMenu("alice")
        self.clickButton("Startup programs")
        self.clickButton("Open")
        self.checkPage("startup_stored_lists", "System-wide startup programs", tag_names=True)
        image = Select(self.driver.find_element(By.CSS_SELECTOR, 'select[name="KVT_SUB_5250*IMAGE_1"]'))
        size = Select(self.driver.find_element(By.CSS_SELECTOR, 'select[name="KVT_SUB_3270*SIZE_1"]'))
        # Each list shows the stored value, selected; Parameters hold none of it.
        self.assertEqual(image.first_selected_option.get_attribute("value"), "weird")
        self.assertEqual(image.first_selected_option.text, "weird")
        self.assertEqual(size.first_selected_option.text, "-cols 100 -rows 50")
        self.assertEqual(self.field("KVT_SUB_5250*PARMS_1").get_attribute("value"), "")
        self.assertEqual(self.field("KVT_SUB_3270*PARMS_1").get_attribute("value"), "")
        # A port the field cannot take is shown as stored, and stays while it is left alone.
        self.assertEqual(self.field("KVT_SUB_3270*PORT_1").get_attribute("value"), "99999")

        image.select_by_value("ENABLE")
        size.select_by_value("X24X80")
        self.clickButton("Save")
        self.checkPage("startup_stored_lists_saved", "Startup programs", "Tessel Manager - Choose the scope")
        self.assertEqual(self.stored(), b"\xfe\xff" + ucs2(head + 'RUN tl5250 hosta -title "My title" -image enable\r\n'
                                                             "RUN tl3270 hostb -cols 80 -rows 24 -port 99999\r\n"))
        self.clickButton("Open")
        image = Select(self.driver.find_element(By.CSS_SELECTOR, 'select[name="KVT_SUB_5250*IMAGE_1"]'))
        size = Select(self.driver.find_element(By.CSS_SELECTOR, 'select[name="KVT_SUB_3270*SIZE_1"]'))
        self.assertEqual(image.first_selected_option.text, "Shown")
        self.assertEqual(size.first_selected_option.get_attribute("value"), "X24X80")
        self.assertEqual([o.get_attribute("value") for o in image.options], ["DEFAULT", "ENABLE", "DISABLE"])

    def test_a_cr_and_a_tab_inside_values_stay_through_saves(self):
        """A CR inside a row's parameters (which a text field cannot send back) and a tab
        in a window title (which a field would refuse typed): saved untouched, the file
        keeps every byte; with another field changed, the rewritten statement keeps them."""
        self.useSystemFiles()
        before = self.stored() if os.path.exists(self.startup) else None

        def restore():
            if before is None:
                if os.path.exists(self.startup):
                    os.remove(self.startup)
            else:
                with open(self.startup, "wb") as f:
                    f.write(before)
        self.addCleanup(restore)
        head = "VERSION R3M0\r\nSOURCE ${KVT_PROD_SYSDEFAULTS}/startup.kvt\r\n"
        stored = b"\xfe\xff" + ucs2(head + "RUN rsh r xterm -a\rb\r\n" + 'RUN tl3270 m -title "x\ty"\r\n')
        with open(self.startup, "wb") as f:
            f.write(stored)

        self.startMainMenu("alice")
        self.clickButton("Startup programs")
        self.clickButton("Open")
        self.checkPage("startup_cr_tab", "System-wide startup programs", tag_names=True)
        self.assertEqual(self.field("KVT_SUB_3270*TITLE_1").get_attribute("value"), "x\ty")
        self.clickButton("Save")
        self.checkPage("startup_cr_tab_untouched", "Startup programs", "Tessel Manager - Choose the scope")
        self.assertEqual(self.stored(), stored)

        self.clickButton("Open")
        host = self.field("KVT_SUB_3270*HOSTNAME_1")
        host.clear()
        host.send_keys("m2")
        self.clickButton("Save")
        self.checkPage("startup_cr_tab_changed", "Startup programs", "Tessel Manager - Choose the scope")
        self.assertEqual(self.stored(), b"\xfe\xff" + ucs2(head + "RUN rsh r xterm -a\rb\r\n"
                                                             + 'RUN tl3270 m2 -title "x\ty"\r\n'))

    def test_variable_name_refused_shows_the_rows_as_typed(self):
        self.useSystemFiles()
        self.startMainMenu("alice")
        self.clickButton("Environment variables")
        self.clickButton("Open")
        self.checkPage("envvars_system", "System-wide environment variables", tag_names=True)
        names = self.driver.find_elements(By.CSS_SELECTOR, 'input[name^="KVT_SUB_ENV*NAME_"]')
        row = names[-1].get_attribute("name").rsplit("_", 1)[1]  # the blank row
        self.field("KVT_SUB_ENV*NAME_" + row).send_keys("1BAD-NAME")
        self.field("KVT_SUB_ENV*SETTING_" + row).send_keys("kept as typed")
        before = self.stored() if os.path.exists(self.startup) else None
        self.clickButton("Save")
        self.checkPage("envvars_name_refused", "System-wide environment variables", tag_names=True)
        notice = self.driver.find_element(By.CSS_SELECTOR, '[role="alert"]').text
        self.assertIn('"1BAD-NAME" is not a variable name', notice)
        self.assertIn("does not start with a digit", notice)
        self.assertEqual(self.field("KVT_SUB_ENV*NAME_" + row).get_attribute("value"), "1BAD-NAME")
        self.assertEqual(self.field("KVT_SUB_ENV*SETTING_" + row).get_attribute("value"), "kept as typed")
        self.assertEqual(self.stored() if os.path.exists(self.startup) else None, before)

        # Corrected, the row saves and the notice is gone.
        name = self.field("KVT_SUB_ENV*NAME_" + row)
        name.clear()
        name.send_keys("GOOD_NAME")
        self.clickButton("Save")
        self.checkPage("envvars_saved", "Environment variables", "Tessel Manager - Choose the scope")
        self.assertIn(ucs2('SET GOOD_NAME "kept as typed"\r\n'), self.stored())
        self.clickButton("Open")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '[role="alert"]'), [])

    def test_java_program_without_class_path_shows_the_rows_as_typed(self):
        self.useSystemFiles()
        self.startMainMenu("alice")
        self.clickButton("Startup programs")
        self.clickButton("Open")
        classes = self.driver.find_elements(By.CSS_SELECTOR, 'input[name^="KVT_SUB_JVM*PROGRAM_"]')
        row = classes[-1].get_attribute("name").rsplit("_", 1)[1]  # the blank row
        self.field("KVT_SUB_JVM*PROGRAM_" + row).send_keys("com.example.Till")
        self.field("KVT_SUB_JVM*ARGS_" + row).send_keys("--fast")
        host = self.field("KVT_SUB_5250*HOSTNAME_1")
        host.clear()
        host.send_keys("typed-host")
        before = self.stored() if os.path.exists(self.startup) else None
        self.clickButton("Save")
        self.checkPage("startup_java_refused", "System-wide startup programs", tag_names=True)
        notice = self.driver.find_element(By.CSS_SELECTOR, '[role="alert"]').text
        self.assertIn("Nothing was saved.", notice)
        self.assertIn('In Java program %s, "Class path" is needed' % row, notice)
        self.assertEqual(self.field("KVT_SUB_JVM*PROGRAM_" + row).get_attribute("value"), "com.example.Till")
        self.assertEqual(self.field("KVT_SUB_JVM*ARGS_" + row).get_attribute("value"), "--fast")
        self.assertEqual(self.field("KVT_SUB_5250*HOSTNAME_1").get_attribute("value"), "typed-host")
        self.assertEqual(self.stored() if os.path.exists(self.startup) else None, before)

        # With its class path, the entry saves and the notice is gone.
        self.field("KVT_SUB_JVM*PATH_" + row).send_keys("/opt/till.zip")
        self.clickButton("Save")
        self.checkPage("startup_java_saved", "Startup programs", "Tessel Manager - Choose the scope")
        self.assertIn(ucs2("com.example.Till \\\r\n--fast\r\n"), self.stored())
        self.assertIn(ucs2("RUN tl5250 typed-host\r\n"), self.stored())
        self.clickButton("Open")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '[role="alert"]'), [])


if __name__ == "__main__":
    unittest.main()
