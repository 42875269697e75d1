"""The ways through the administrator's menus: each reaches the page of the object
chosen, the page names that object, a save writes that object's files and no
other, and the page after a save says whose settings were saved."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

from flow_support import FlowTest, snapshot


class AdministratorFlows(FlowTest):
    def test_lists_open_the_settings_chosen_for_the_object_picked(self):
        # (client chosen on the menu, list, name picked, page reached, whose line, the
        #  field changed and its new value, the one file a save writes, the notice after
        #  the save)
        cases = (
            ("5250 emulator", "Users", "bob", "User 5250 emulator preferences", "User bob",
             ("p-autoconnect", "true"), ["tessel/userbase/users/bob/TL5250/pref"],
             "Saved: the settings of user bob."),
            ("Language and locale", "Groups", "kvtuser", "Group language and locale",
             "Group kvtuser", ("l-lang", "DE_DE"), ["tessel/userbase/groups/kvtuser/envvars.kvt"],
             "Saved: the settings of group kvtuser."),
            ("Terminal hardware", "Terminals", "lab-07", "Terminal hardware settings",
             "Terminal lab-07", ("hw-locale", "DE_DE"),
             # A terminal's settings are its stub file and the two it reads.
             ["tessel/prodbase/configs/lab-07", "tessel/prodbase/configs/lab-07.tlt",
              "tessel/prodbase/configs/lab-07.trm"],
             "Saved: the settings of terminal lab-07."),
        )
        self.configureTerminal("lab-07")
        for client, listed, name, heading, whose, change, written, notice in cases:
            with self.subTest(client=client, listed=listed):
                self.startMainMenu("alice")
                menu = "list-terminal-client" if listed == "Terminals" else "list-people-client"
                Select(self.driver.find_element(By.ID, menu)).select_by_visible_text(client)
                self.clickButton(listed)
                self.pick(name)
                self.clickButton("Open")
                shot = "flow_list_%s_%s" % (listed.lower(), name)
                self.checkPage(shot, heading, tag_names=True)
                self.assertEqual(self.whose(), "Whose settings: " + whose)
                self.setField(*change)
                self.clickButton("Save")
                self.checkPage(shot + "_saved", self.driver.find_element(By.TAG_NAME, "h1").text)
                self.assertEqual(self.notice(), notice)
                self.assertEqual(self.changedFiles(), written)
                self.before = snapshot(self.root)

    def test_scope_page_is_headed_with_the_menus_name(self):
        self.startMainMenu("alice")
        for client in ("5250 emulator", "Browser", "Environment variables"):
            self.clickButton(client)
            self.checkPage("flow_scope_" + client.split()[0].lower(), client,
                           "Tessel Manager - Choose the scope")
            self.clickButton("Main menu")

    def test_new_terminal_is_offered_its_settings(self):
        self.startMainMenu("alice")
        self.clickButton("Terminal hardware")
        self.driver.find_element(By.ID, "scope-term").click()
        self.driver.find_element(By.ID, "term-name").send_keys("new-term-9")
        self.clickButton("Open")
        self.checkPage("flow_new_terminal", "Terminal hardware")
        self.assertIn("new-term-9 has no settings yet", self.notice())
        self.assertEqual(self.driver.find_element(By.ID, "term-name").get_attribute("value"),
                         "new-term-9")
        self.assertEqual(self.changedFiles(), [], "a view created files")
        self.clickButton("Create settings for terminal new-term-9")
        self.checkPage("flow_new_terminal_page", "Terminal hardware settings")
        self.assertEqual(self.whose(), "Whose settings: Terminal new-term-9")
        locale = self.driver.find_element(By.ID, "hw-locale")
        locale.clear()
        locale.send_keys("DE_DE")
        self.clickButton("Save")
        self.checkPage("flow_new_terminal_saved", "Terminal hardware")
        self.assertEqual(self.notice(), "Saved: the settings of terminal new-term-9.")
        self.assertIn("tessel/prodbase/configs/new-term-9.tlt", self.changedFiles())

    def test_hardware_and_printers_for_a_group_or_a_user(self):
        for client, scope, field, name, heading in (
                ("Terminal hardware", "scope-group", "group-name", "kvtuser",
                 "Group terminal hardware settings"),
                ("Terminal hardware", "scope-user", "user-name", "bob",
                 "User terminal hardware settings"),
                ("Printers", "scope-group", "group-name", "kvtuser", "Group printer settings"),
                ("Printers", "scope-user", "user-name", "bob", "User printer settings")):
            with self.subTest(client=client, scope=scope):
                self.startMainMenu("alice")
                self.clickButton(client)
                self.driver.find_element(By.ID, scope).click()
                self.driver.find_element(By.ID, field).send_keys(name)
                self.clickButton("Open")
                self.checkPage("flow_%s_%s" % (client.split()[0].lower(), scope), heading)
                self.assertEqual(self.whose(), "Whose settings: %s %s" % (
                    "Group" if scope == "scope-group" else "User", name))

    def test_users_group_is_chosen_and_saved(self):
        self.startMainMenu("alice")
        self.clickButton("Users and groups")
        self.checkPage("flow_usrgrp_choice", "Users and groups")
        self.driver.find_element(By.ID, "user-name").send_keys("bob")
        self.clickButton("Choose the user's group")
        self.checkPage("flow_usrgrp_page", "The user's group")
        self.assertEqual(self.whose(), "Whose settings: User bob")
        Select(self.driver.find_element(By.ID, "u-group")).select_by_value("kvtuser")
        self.clickButton("Save")
        self.checkPage("flow_usrgrp_saved", "Users and groups")
        self.assertEqual(self.notice(), "Saved: the settings of user bob.")
        self.assertEqual(self.changedFiles(), ["tessel/userbase/users/bob/envvars.kvt"])

    def test_administrator_menu_has_no_developer_table(self):
        self.startMainMenu("alice")
        self.checkPage("flow_menu_admin", "Tessel Manager - Main menu")
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "table"), [])
        buttons = self.mainMenuButtons()
        for wanted in ("Users", "Groups", "Terminals", "Office suite", "Printers"):
            self.assertIn(wanted, [b.split("\n")[-1].strip() for b in buttons])
        # No form of the menu posts to a save program.
        actions = [f.get_attribute("action") for f in self.driver.find_elements(By.TAG_NAME, "form")]
        for action in actions:
            self.assertNotRegex(action, r"kvtcg.st\.exe$")


if __name__ == "__main__":
    unittest.main()
