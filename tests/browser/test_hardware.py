"""The terminal hardware, printer and Java applet viewer pages: the system-wide
hardware settings viewed, changed and saved, and the file they wrote; the
system-wide printers viewed, a printer added and changed; the Java applet viewer
settings viewed, and a hand-edited line saved unchanged; a new terminal's
choice leading to that terminal; a character the file cannot hold named, with
the form kept as typed; a save sent from another site refused as such."""

import os
import unittest

from selenium.webdriver.common.by import By

from kvt_browser import BrowserTest


class Hardware(BrowserTest):
    def setUp(self):
        configs = os.path.join(os.environ["KVT_WEB_ROOT"], "tessel/prodbase/configs")
        self.stored = os.path.join(configs, "defaults.kvt")
        # The system file is the installed one: put back as it was; its companion
        # "defaults.dft" goes again when a save made it.
        with open(self.stored, "rb") as f:
            before = f.read()
        companion = os.path.join(configs, "defaults.dft")
        made = not os.path.exists(companion)

        def restore():
            with open(self.stored, "wb") as f:
                f.write(before)
            if made and os.path.exists(companion):
                os.remove(companion)
        self.addCleanup(restore)

    def checkLabels(self):
        """Every control of the page's own content has a label."""
        unlabelled = self.driver.execute_script(
            "return Array.from(document.querySelectorAll("
            "'main input:not([type=hidden]), main select, main textarea'))"
            ".filter(c => c.labels.length === 0).map(c => c.name);")
        self.assertEqual(unlabelled, [])

    def test_system_hardware_viewed_changed_and_saved(self):
        self.startMainMenu("alice")
        self.clickButton("Terminal hardware")
        self.checkPage("hardware_choice", "Terminal hardware", "Tessel Manager - Terminal hardware")
        self.clickButton("Open")
        title = "System-wide terminal hardware settings"
        self.checkPage("hardware_system", title, "Tessel Manager - " + title)
        self.checkLabels()
        locale = self.driver.find_element(By.ID, "hw-locale")
        self.assertEqual(locale.get_attribute("value"), "EN_US")
        self.assertEqual(self.driver.find_element(By.ID, "hw-password").get_attribute("value"), "")

        locale.clear()
        locale.send_keys("DE_DE")
        self.clickButton("Save")
        self.checkPage("hardware_saved", "Terminal hardware", "Tessel Manager - Terminal hardware")
        with open(self.stored, "rb") as f:
            text = f.read().decode()
        self.assertIn("\nset unit-initial-locale=DE_DE\n", text)
        self.assertNotIn("EN_US", text)

        self.clickButton("Open")
        self.checkPage("hardware_again", title)
        self.assertEqual(self.driver.find_element(By.ID, "hw-locale").get_attribute("value"), "DE_DE")

    def test_system_printers_viewed(self):
        self.startMainMenu("alice")
        self.clickButton("Printers")
        self.checkPage("printer_choice", "Printers", "Tessel Manager - Printers")
        self.clickButton("Open")
        title = "System-wide printer settings"
        self.checkPage("printers_system", title, "Tessel Manager - " + title)
        self.checkLabels()
        # No printer yet: one empty row for a new printer.
        self.assertEqual(self.driver.find_element(By.NAME, "KVT_print_lpr_servers__server_1")
                         .get_attribute("value"), "")
        self.assertEqual(self.driver.find_elements(By.NAME, "KVT_print_lpr_servers__server_2"), [])
        self.assertEqual(self.driver.find_element(By.ID, "pr-access").get_attribute("value"),
                         "DEFAULT")

    def test_printer_added_then_changed_keeps_its_description(self):
        self.startMainMenu("alice")
        self.clickButton("Printers")
        self.clickButton("Open")
        title = "System-wide printer settings"
        self.checkPage("printer_add", title)

        def field(column, row):
            return self.driver.find_element(By.NAME, "KVT_print_lpr_servers__%s_%d" % (column, row))
        field("server", 1).send_keys("lp1.example")
        field("description", 1).send_keys("Front desk")
        self.clickButton("Save")
        self.checkPage("printer_added", "Printers")
        self.clickButton("Open")
        self.checkPage("printer_added_shown", title)
        self.checkLabels()
        self.assertEqual(field("description", 1).get_attribute("value"), "Front desk")
        self.assertEqual(field("enabled", 1).get_attribute("value"), "true")
        field("queue_name", 1).send_keys("raw")
        self.clickButton("Save")
        self.clickButton("Open")
        self.checkPage("printer_changed_shown", title)
        self.assertEqual(field("queue_name", 1).get_attribute("value"), "raw")
        self.assertEqual(field("description", 1).get_attribute("value"), "Front desk")
        with open(self.stored, "rb") as f:
            text = f.read().decode()
        self.assertIn('\nset print-lpr-servers[-1]={"lp1.example" "raw" "ps" "Front desk" ', text)

    def test_system_java_viewer_viewed(self):
        self.startMainMenu("alice")
        self.clickButton("Java applet viewer")
        self.clickButton("Open")
        title = "System-wide Java virtual machine settings"
        self.checkPage("java_system", title, "Tessel Manager - " + title)
        self.checkLabels()
        self.assertEqual(self.driver.find_element(By.ID, "jvm-verify").get_attribute("value"),
                         "DEFAULT")

    def test_java_viewer_saved_unchanged_keeps_the_hand_edited_line(self):
        with open(self.stored, "rb") as f:
            installed = f.read()
        edited = installed + b'set java-appletviewer-command="java  -mx96M -Xfuture dud.applet.DUDAppletViewer"\n'
        with open(self.stored, "wb") as f:
            f.write(edited)
        self.startMainMenu("alice")
        self.clickButton("Java applet viewer")
        self.clickButton("Open")
        title = "System-wide Java virtual machine settings"
        self.checkPage("java_hand_edited", title)
        self.clickButton("Save")
        self.checkPage("java_hand_edited_saved", "Java applet viewer")
        with open(self.stored, "rb") as f:
            self.assertEqual(f.read(), edited)
        # A largest heap typed without its unit brings the form back as typed, the
        # notice naming the field by its label; nothing is saved.
        self.clickButton("Open")
        self.driver.find_element(By.ID, "jvm-mx").send_keys("64")
        self.clickButton("Save")
        body = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn('Nothing was saved. The field Largest heap cannot take "64"', body)
        self.assertEqual(self.driver.find_element(By.ID, "jvm-mx").get_attribute("value"), "64")
        with open(self.stored, "rb") as f:
            self.assertEqual(f.read(), edited)

    def test_character_the_file_cannot_hold_is_named_and_the_form_kept(self):
        with open(self.stored, "rb") as f:
            before = f.read()
        self.startMainMenu("alice")
        self.clickButton("Terminal hardware")
        self.clickButton("Open")
        title = "System-wide terminal hardware settings"
        keyboard = self.driver.find_element(By.ID, "hw-keyboard")
        keyboard.clear()
        keyboard.send_keys("PL")
        locale = self.driver.find_element(By.ID, "hw-locale")
        locale.clear()
        locale.send_keys("\u0141\u00f3d\u017a")
        self.clickButton("Save")
        self.checkPage("hardware_unstorable", title)
        notice = self.driver.find_element(By.CSS_SELECTOR, ".notice").text
        self.assertIn("The character \u0141 (U+0141) typed into the field Language of the terminal "
                      "cannot be stored in the file tessel/prodbase/configs/defaults.kvt", notice)
        # Everything typed is there again; nothing was written.
        self.assertEqual(self.driver.find_element(By.ID, "hw-locale").get_attribute("value"),
                         "\u0141\u00f3d\u017a")
        self.assertEqual(self.driver.find_element(By.ID, "hw-keyboard").get_attribute("value"), "PL")
        with open(self.stored, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_save_sent_from_another_site_is_refused_as_such(self):
        with open(self.stored, "rb") as f:
            before = f.read()
        self.startMainMenu("alice")
        # A page of another site with a form aimed at the hardware save.
        self.driver.get("data:text/html,<title>Elsewhere</title><form method=post action='%s'>"
                        "<input name=KVT_unit_initial_locale value=XX><button>Send</button></form>"
                        % self.url("/tesquill/cgi-bin/kvtcgtst.exe"))
        self.clickButton("Send")
        text = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("KVT7062", text)
        self.assertIn("The request came from another site (null)", text)
        self.assertNotIn("KVT_TAG_KEY", text)
        with open(self.stored, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_new_terminal_choice_opens_that_terminal(self):
        self.startMainMenu("alice")
        self.clickButton("Terminal hardware")
        self.driver.find_element(By.ID, "scope-term").click()
        self.driver.find_element(By.ID, "term-name").send_keys("new-term-8")
        self.clickButton("Open")
        self.checkPage("hardware_new_terminal", "Terminal hardware")
        self.assertTrue(self.driver.find_element(By.ID, "scope-term").is_selected())
        # Its Open leads to that terminal again, not to the settings of all terminals.
        self.clickButton("Open")
        self.checkPage("hardware_new_terminal_open", "Terminal hardware")
        self.assertIn("new-term-8 has no settings yet",
                      self.driver.find_element(By.CSS_SELECTOR, ".notice").text)


if __name__ == "__main__":
    unittest.main()
